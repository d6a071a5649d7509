#pragma once
// Test support: what the code under test writes to std::cerr while an instance lives.

#include <iostream>
#include <sstream>
#include <string>

class CapturedStderr {
public:
    CapturedStderr() : previous_(std::cerr.rdbuf(text_.rdbuf())) {}
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    ~CapturedStderr() { std::cerr.rdbuf(previous_); }

    std::string Text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* previous_;
};
