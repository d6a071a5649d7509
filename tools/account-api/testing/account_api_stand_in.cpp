#include "account_api_stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace orvel::testing {
namespace {

constexpr int kReadyTimeoutMilliseconds = 20'000;

// Reads the child's standard output until the ready line; false when it ends or times out first.
bool WaitForReady(int output) {
    std::string seen;
    char buffer[256];
    while (seen.find("account-api ready\n") == std::string::npos) {
        pollfd ready{output, POLLIN, 0};
        if (poll(&ready, 1, kReadyTimeoutMilliseconds) != 1) return false;
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

const char* CertificateName(StandInCertificate certificate) {
    switch (certificate) {
        case StandInCertificate::kOtherName:
            return "other-name";
        case StandInCertificate::kUntrusted:
            return "untrusted";
        case StandInCertificate::kTrusted:
            break;
    }
    return "server";
}

}  // namespace

std::filesystem::path AccountApiStandIn::CertificateFolder() { return ORVELVPN_ACCOUNT_API_CERTS; }

AccountApiStandIn::AccountApiStandIn(StandInCertificate certificate, std::vector<std::string> deviceTokens) {
    char recordTemplate[] = "/tmp/orvelvpn-account-api-XXXXXX";
    const int recordFile = mkstemp(recordTemplate);
    if (recordFile < 0) throw std::runtime_error("cannot create the stand-in's record file");
    close(recordFile);
    record_ = recordTemplate;

    std::vector<std::string> arguments = {"/usr/bin/python3", ORVELVPN_ACCOUNT_API_SCRIPT,
                                          "--certs",          CertificateFolder().string(),
                                          "--record",         record_.string(),
                                          "--certificate",    CertificateName(certificate)};
    for (std::string& token : deviceTokens) {
        arguments.push_back("--device-token");
        arguments.push_back(std::move(token));
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("cannot create the stand-in's pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    const bool ready = spawned == 0 && WaitForReady(output[0]);
    close(output[0]);
    if (!ready) {
        if (spawned == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove(record_);
        throw std::runtime_error("the account-API stand-in did not start");
    }
}

AccountApiStandIn::~AccountApiStandIn() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove(record_, ignored);
}

std::vector<RecordedRequest> AccountApiStandIn::Requests() const {
    std::vector<RecordedRequest> requests;
    std::ifstream lines(record_);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        RecordedRequest request;
        request.connection = entry.at("connection").get<int>();
        request.method = entry.at("method").get<std::string>();
        request.path = entry.at("path").get<std::string>();
        for (const auto& header : entry.at("headers")) {
            request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
        }
        const std::string hex = entry.at("body").get<std::string>();
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            request.body.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace orvel::testing
