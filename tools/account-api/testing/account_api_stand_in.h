// Test support: the account-API stand-in (tools/account-api/account_api.py) as a child process on port
// 443 of the test host, and what it recorded. The caller runs inside tools/in-private-network with the
// test hosts file, so the test host name resolves to this machine's loopback only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::testing {

// Which certificate the stand-in shows.
enum class StandInCertificate {
    kTrusted,    // the test host's, issued by the authority a test build trusts
    kOtherName,  // the same authority's, for another host name
    kUntrusted,  // the test host's, issued by an authority the program does not know
};

// One request as the stand-in received it.
struct RecordedRequest {
    int connection = 0;  // the same number for requests that came over the same TLS connection
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;                                          // the exact bytes
};

class AccountApiStandIn {
public:
    // Starts the stand-in and waits until it listens. `deviceTokens` are credentials it accepts from
    // the start, besides those it issues.
    explicit AccountApiStandIn(StandInCertificate certificate = StandInCertificate::kTrusted,
                               std::vector<std::string> deviceTokens = {});
    AccountApiStandIn(const AccountApiStandIn&) = delete;
    AccountApiStandIn& operator=(const AccountApiStandIn&) = delete;
    ~AccountApiStandIn();

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> Requests() const;

    // The certificate folder the build made (ca.pem, untrusted-ca.pem, ...).
    static std::filesystem::path CertificateFolder();

private:
    std::filesystem::path record_;
    pid_t pid_ = -1;
};

}  // namespace orvel::testing
