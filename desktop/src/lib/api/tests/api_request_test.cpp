// api_request against the account-API stand-in over real TLS, on the test host that the test network's
// hosts file resolves to loopback (the test runs inside tools/in-private-network --hosts).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "account_api_stand_in.h"
#include "testing/device_token_double.h"
#include "ipc/daemon_slot.h"
#include "lib/api/api_client.h"
#include "lib/api/api_settings.h"
#include "lib/commands.h"
#include "testing/command_runner.h"

namespace orvel {
namespace {

using testing::AccountApiStandIn;
using testing::RecordedRequest;
using testing::Shown;
using testing::StandInCertificate;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kSubstitute = R"({"error":"Réponse serveur invalide","status":"error"})";

// A JSON text of exactly `size` bytes.
nlohmann::json TextOf(std::size_t size) { return nlohmann::json(std::string(size - 2, 'x')); }

// The headers one per line, sorted: their order on the wire is the client's business.
std::string Sorted(Headers headers) {
    std::sort(headers.begin(), headers.end());
    std::string lines;
    for (const auto& [name, value] : headers) lines += name + ": " + value + "\n";
    return lines;
}

std::optional<std::string> HeaderOf(const RecordedRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// This process's TCP sockets whose peer is the given port on loopback.
std::vector<int> SocketsConnectedTo(int port) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port) {
            found.push_back(descriptor);
        }
    }
    return found;
}

// A runtime and a client of the program's own kind; the client goes first, so requests it still holds
// complete on a runtime that is still there.
class ApiRequestTest : public ::testing::Test {
protected:
    explicit ApiRequestTest(std::size_t workers = 4) : runtime_(workers, 2) {
        state_.apiClient = ApiClient::Create();
        testing::SetStoredDeviceToken(std::nullopt);
        testing::SetDeviceTokenStoreFails(false);
        testing::WatchDeviceTokenReads(&runtime_);
    }

    std::future<CommandResult> Start(std::string method, std::string path,
                                     std::optional<nlohmann::json> body = std::nullopt) {
        return testing::Start(runtime_,
                              api_request(state_, runtime_, std::move(method), std::move(path), std::move(body)));
    }

    std::string Call(std::string method, std::string path, std::optional<nlohmann::json> body = std::nullopt) {
        return Shown(Start(std::move(method), std::move(path), std::move(body)).get());
    }

    Runtime runtime_;
    AppState state_;
};

TEST_F(ApiRequestTest, ChecksFailBeforeAnythingIsSent) {
    AccountApiStandIn standIn;
    testing::SetStoredDeviceToken(kToken);
    struct Case {
        const char* method;
        std::string path;
        std::optional<nlohmann::json> body;
        const char* expected;
    };
    for (const Case& c : {
             Case{"get", "/test/json", std::nullopt, "Méthode HTTP interdite"},
             Case{"PUT", "/test/json", std::nullopt, "Méthode HTTP interdite"},
             Case{"PATCH", "/test/json", std::nullopt, "Méthode HTTP interdite"},
             Case{"", "/test/json", std::nullopt, "Méthode HTTP invalide"},
             Case{"GE T", "/test/json", std::nullopt, "Méthode HTTP invalide"},
             Case{"GE T", "no slash", TextOf(65537), "Méthode HTTP invalide"},  // the method is tested first
             Case{"GET", "", std::nullopt, "Chemin API invalide"},
             Case{"GET", "vpn/profiles", std::nullopt, "Chemin API invalide"},
             Case{"GET", "//vpn", std::nullopt, "Chemin API invalide"},
             Case{"GET", "/a/./b", std::nullopt, "Chemin API invalide"},
             Case{"GET", "/..", std::nullopt, "Chemin API invalide"},
             Case{"GET", "/vpn/profiles?id=1", std::nullopt, "Chemin API invalide"},
             Case{"GET", "/vpn/profiles#x", std::nullopt, "Chemin API invalide"},
             Case{"GET", "/vpn/%2e%2e", std::nullopt, "Chemin API invalide"},
             Case{"GET", "/vpn\\profiles", std::nullopt, "Chemin API invalide"},
             Case{"GET", "/" + std::string(2048, 'a'), std::nullopt, "Chemin API invalide"},
             Case{"POST", "/test/json", TextOf(65537), "Requête API trop volumineuse"},
             Case{"POST", "/test/json?", TextOf(65537), "Chemin API invalide"},  // the path is tested first
             Case{"POST", "/vpn/profiles", TextOf(65537), "Requête API trop volumineuse"},
             Case{"POST", "/test/json", nlohmann::json("\xc3"), "Corps JSON invalide"},
         }) {
        EXPECT_EQ(Call(c.method, c.path, c.body), std::string("rejected: ") + c.expected)
            << c.method << " " << c.path.substr(0, 40);
    }
    EXPECT_TRUE(standIn.Requests().empty());
    EXPECT_EQ(testing::DeviceTokenReads(), 0);
}

TEST_F(ApiRequestTest, AnswersBecomeResults) {
    AccountApiStandIn standIn;
    const std::string large(1048574, 'a');
    struct Case {
        std::string path;
        std::string expected;
    };
    for (const Case& c : {
             Case{"/test/json",
                  R"({"success":true,"data":{"a":{"k":"last"},"m":{"b":"é","y":[true,null]},"z":1},"status":200,)"
                  R"("message":""})"},
             Case{"/test/empty", R"({"success":true,"data":)" + kSubstitute + R"(,"status":204,"message":""})"},
             Case{"/test/missing", R"({"success":false,"data":{"code":404,"error":"not found"},"status":404,)"
                                   R"("message":"Erreur HTTP 404"})"},
             Case{"/test/redirect",
                  R"({"success":false,"data":)" + kSubstitute + R"(,"status":302,"message":"Erreur HTTP 302"})"},
             Case{"/test/html", R"({"success":true,"data":)" + kSubstitute + R"(,"status":200,"message":""})"},
             Case{"/test/slow", R"({"success":true,"data":{"slow":true},"status":200,"message":""})"},
             Case{"/test/announced-1048576", R"({"success":true,"data":")" + large + R"(","status":200,"message":""})"},
             Case{"/test/unannounced-1048576",
                  R"({"success":true,"data":")" + large + R"(","status":200,"message":""})"},
             // Refused on its announced length alone: the stand-in never sends that body.
             Case{"/test/announced-1048577", "rejected: Réponse API trop volumineuse"},
             Case{"/test/unannounced-1048577", "rejected: Réponse API trop volumineuse"},
             Case{"/test/unannounced-4194304", "rejected: Réponse API trop volumineuse"},
             Case{"/test/reset", "rejected: Réponse API illisible"},
         }) {
        const std::string result = Call("GET", c.path);
        EXPECT_TRUE(result == c.expected) << c.path << " gave " << result.substr(0, 300);
    }
    // The 302 was not followed: its Location names /test/json, asked for only once above.
    const auto requests = standIn.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const RecordedRequest& r) { return r.path == "/api/v1/test/json"; }),
              1);
}

TEST_F(ApiRequestTest, HeadersAndBodyBytesOnTheWire) {
    AccountApiStandIn standIn;
    const Headers common = {
        {"Host", "api.orvelvpn.test"}, {"User-Agent", "OrvelVPN-Desktop/1"}, {"Accept", "application/json"}};
    struct Case {
        const char* method;
        std::optional<nlohmann::json> body;
        std::optional<std::string> bytes;  // none: no body, no Content-Type
    };
    for (const Case& c : {
             Case{"GET", std::nullopt, std::nullopt},
             Case{"DELETE", std::nullopt, std::nullopt},
             Case{"POST", std::nullopt, std::nullopt},
             Case{"POST", false, "false"},
             Case{"POST", 0, "0"},
             Case{"POST", "", "\"\""},
             Case{"POST", nlohmann::json::array(), "[]"},
             Case{"POST", nlohmann::json::parse(R"({"b": 1, "a": {"d": [1, 2], "c": null}, "b": "last"})"),
                  R"({"a":{"c":null,"d":[1,2]},"b":"last"})"},
             Case{"GET", nlohmann::json::object(), "{}"},
             Case{"DELETE", nlohmann::json{{"id", 7}}, R"({"id":7})"},
             Case{"POST", TextOf(65536), "\"" + std::string(65534, 'x') + "\""},
         }) {
        const std::string label = std::string(c.method) + " " + (c.bytes ? c.bytes->substr(0, 40) : "(none)");
        EXPECT_THAT(Call(c.method, "/test/empty", c.body), ::testing::StartsWith(R"({"success":true,"da)")) << label;
        const auto requests = standIn.Requests();
        ASSERT_FALSE(requests.empty());
        const RecordedRequest& seen = requests.back();
        EXPECT_EQ(seen.method, c.method) << label;
        EXPECT_EQ(seen.path, "/api/v1/test/empty") << label;
        Headers expected = common;
        if (c.bytes) {
            expected.emplace_back("Content-Type", "application/json");
            expected.emplace_back("Content-Length", std::to_string(c.bytes->size()));
        } else if (std::string(c.method) == "POST") {
            expected.emplace_back("Content-Length", "0");
        }
        EXPECT_EQ(Sorted(seen.headers), Sorted(expected)) << label;
        EXPECT_EQ(seen.body, c.bytes.value_or("")) << label;
    }
}

TEST_F(ApiRequestTest, DeviceCredentialOnlyOnItsPaths) {
    AccountApiStandIn standIn;
    struct Case {
        const char* path;
        bool carries;
    };
    const Case cases[] = {
        {"/vpn/profiles", true},        {"/vpn/profiles/abc", true},     {"/vpn/profilesabc", true},
        {"/keys/device-token", true},   {"/vpn/profile", false},         {"/VPN/profiles", false},
        {"/keys/device-token/", false}, {"/keys/device-token/x", false}, {"/test/json", false},
    };

    testing::SetStoredDeviceToken(kToken);
    for (const Case& c : cases) {
        EXPECT_THAT(Call("GET", c.path), ::testing::StartsWith(R"({"success")")) << c.path;
        const RecordedRequest seen = standIn.Requests().back();
        EXPECT_EQ(seen.path, std::string("/api/v1") + c.path);
        EXPECT_EQ(HeaderOf(seen, "Authorization"), c.carries ? std::optional("Bearer " + kToken) : std::nullopt)
            << c.path;
    }
    EXPECT_EQ(testing::DeviceTokenReads(), 4);

    // Signed out: the credential paths open no connection; the others go out as before.
    testing::SetStoredDeviceToken(std::nullopt);
    const std::size_t before = standIn.Requests().size();
    std::size_t sent = 0;
    for (const Case& c : cases) {
        const std::string result = Call("GET", c.path);
        if (c.carries) {
            EXPECT_EQ(result, "rejected: Activation requise") << c.path;
        } else {
            ++sent;
            EXPECT_EQ(HeaderOf(standIn.Requests().back(), "Authorization"), std::nullopt) << c.path;
        }
    }
    EXPECT_EQ(standIn.Requests().size(), before + sent);

    testing::SetDeviceTokenStoreFails(true);
    EXPECT_EQ(Call("GET", "/vpn/profiles"), "rejected: Échec du coffre-fort système");
    EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)"));
    EXPECT_EQ(standIn.Requests().size(), before + sent + 1);
    EXPECT_EQ(testing::DeviceTokenReads(), 4 + 4 + 1);
    EXPECT_TRUE(testing::DeviceTokenReadsOnBlockingPool());
}

TEST_F(ApiRequestTest, SequentialRequestsReuseOneConnection) {
    AccountApiStandIn standIn({}, {kToken});
    testing::SetStoredDeviceToken(kToken);
    for (int round = 0; round < 3; ++round) {
        EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)"));
        EXPECT_THAT(Call("POST", "/test/empty", nlohmann::json{{"round", round}}),
                    ::testing::StartsWith(R"({"success":true)"));
        EXPECT_THAT(Call("GET", "/test/missing"), ::testing::StartsWith(R"({"success":false)"));
        EXPECT_THAT(Call("DELETE", "/test/redirect"), ::testing::StartsWith(R"({"success":false)"));
        EXPECT_THAT(Call("GET", "/vpn/profiles"), ::testing::StartsWith(R"({"success":true)"));
    }
    const auto requests = standIn.Requests();
    ASSERT_EQ(requests.size(), 15u);
    for (const RecordedRequest& request : requests) EXPECT_EQ(request.connection, requests.front().connection);

    // The pooled connection, found among this process's sockets: TCP keep-alive after 15 s idle, 15 s
    // apart, 3 probes.
    const std::vector<int> pooled = SocketsConnectedTo(443);
    ASSERT_EQ(pooled.size(), 1u);
    struct Option {
        int level;
        int name;
        int expected;
    };
    for (const Option& option : {Option{SOL_SOCKET, SO_KEEPALIVE, 1}, Option{IPPROTO_TCP, TCP_KEEPIDLE, 15},
                                 Option{IPPROTO_TCP, TCP_KEEPINTVL, 15}, Option{IPPROTO_TCP, TCP_KEEPCNT, 3}}) {
        int value = 0;
        socklen_t size = sizeof value;
        ASSERT_EQ(getsockopt(pooled.front(), option.level, option.name, &value, &size), 0);
        EXPECT_EQ(value, option.expected) << "option " << option.name;
    }
}

// A server that takes the connection and never answers the TLS greeting. libcurl's one connect limit
// (5 s) covers the handshake as well as TCP, so the call ends there, well before the whole-request
// limit, with the text of a server that does not answer.
TEST_F(ApiRequestTest, UnansweredHandshakeEndsAtTheConnectLimit) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);  // the system completes TCP; nobody reads the greeting
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Call("GET", "/test/json"), "rejected: Le serveur API ne répond pas");
    EXPECT_LT(std::chrono::steady_clock::now() - started, API_TOTAL_TIMEOUT / 2);
    close(listener);
}

// With no request following, a pooled connection closes once idle for the pool's lifetime (90 s in the
// program, 2 s here); the next request opens a new one.
TEST_F(ApiRequestTest, IdleConnectionsCloseWithoutARequestFollowing) {
    AccountApiStandIn standIn;
    state_.apiClient = ApiClient::CreateWithIdleLifetime(std::chrono::seconds(2));
    EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)"));
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!SocketsConnectedTo(443).empty() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(SocketsConnectedTo(443).empty()) << "the idle connection is still open";
    EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)"));
    const auto requests = standIn.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

// The server reads the whole request on a pooled connection and closes it without answering: it may
// have acted on it, so the request is not sent again on a new connection, whatever the method.
TEST_F(ApiRequestTest, ARequestIsNeverSentTwice) {
    AccountApiStandIn standIn;
    struct Case {
        const char* method;
        std::optional<nlohmann::json> body;
    };
    for (const Case& c : {Case{"POST", nlohmann::json{{"activationKey", "ORVL-TEST-0001-0001"}}},
                          Case{"DELETE", std::nullopt}, Case{"GET", std::nullopt}, Case{"POST", std::nullopt}}) {
        EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)")) << c.method;
        const std::size_t before = standIn.Requests().size();
        EXPECT_EQ(Call(c.method, "/test/drop-on-reused", c.body), "rejected: Le serveur API ne répond pas") << c.method;
        const auto requests = standIn.Requests();
        ASSERT_EQ(requests.size(), before + 1) << c.method << " was sent again";
        EXPECT_EQ(requests.back().method, c.method);
        EXPECT_EQ(requests.back().connection, requests[before - 1].connection) << "the pooled connection was used";
    }
    // The pool goes on serving, and a fresh connection is answered as usual.
    EXPECT_EQ(Call("GET", "/test/drop-on-reused"),
              R"({"success":true,"data":{"fresh":true},"status":200,"message":""})");
    EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)"));
}

// One worker thread only: eight requests can all be waiting at the stand-in together only if none of
// them holds the worker while it waits on the network.
class ApiRequestConcurrencyTest : public ApiRequestTest {
protected:
    ApiRequestConcurrencyTest() : ApiRequestTest(1) { state_.daemonClient = std::make_shared<DaemonSlot>(); }

    // A tunnel command's hold on the daemon slot: `taken` once it holds the slot, `ended` once its task
    // has let go of it after `release` fired.
    struct SlotHold {
        std::future<void> taken;
        std::future<void> ended;
    };

    SlotHold HoldDaemonSlot(asio::steady_timer& release) {
        std::promise<void> taken;
        std::promise<void> ended;
        SlotHold hold{taken.get_future(), ended.get_future()};
        asio::co_spawn(
            runtime_.workers(),
            [this, &release, taken = std::move(taken), ended = std::move(ended)]() mutable -> asio::awaitable<void> {
                {
                    DaemonSlot::Guard guard = co_await state_.daemonClient->Lock();
                    taken.set_value();
                    asio::error_code cancelled;
                    co_await release.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
                }
                ended.set_value();
            },
            asio::detached);
        return hold;
    }
};

TEST_F(ApiRequestConcurrencyTest, EightRequestsCompleteIndependentlyWhileATunnelCommandHoldsTheSlot) {
    AccountApiStandIn standIn;
    asio::steady_timer release(runtime_.workers(), asio::steady_timer::time_point::max());
    SlotHold hold = HoldDaemonSlot(release);
    ASSERT_EQ(hold.taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    std::vector<std::future<CommandResult>> calls;
    for (int i = 0; i < 8; ++i) calls.push_back(Start("GET", "/test/gather"));
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "a request waits on the slot";
        EXPECT_EQ(Shown(call.get()), R"({"success":true,"data":{"gathered":true},"status":200,"message":""})");
    }
    asio::post(runtime_.workers(), [&release] { release.cancel(); });
    hold.ended.wait();
    // And the pool keeps serving afterwards.
    EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)"));
}

TEST_F(ApiRequestTest, NoTrustedServerNoResponse) {
    EXPECT_EQ(Call("GET", "/test/json"), "rejected: Le serveur API ne répond pas");  // nothing listens
    for (StandInCertificate certificate : {StandInCertificate::kUntrusted, StandInCertificate::kOtherName}) {
        AccountApiStandIn standIn(certificate);
        EXPECT_EQ(Call("GET", "/test/json"), "rejected: Le serveur API ne répond pas");
        EXPECT_TRUE(standIn.Requests().empty());
    }
}

// The documented contract the page follows: activation, the device credential, the profiles.
TEST_F(ApiRequestTest, AccountContract) {
    AccountApiStandIn standIn;
    EXPECT_EQ(Call("POST", "/activation", nlohmann::json{{"activationKey", "ORVL-TEST-0000-0000"}}),
              R"({"success":false,"data":{"error":"Clé d'activation inconnue"},"status":404,)"
              R"("message":"Erreur HTTP 404"})");
    CommandResult activated =
        Start("POST", "/activation", nlohmann::json{{"activationKey", "ORVL-TEST-0001-0001"}}).get();
    ASSERT_TRUE(activated.resolved()) << activated.rejection();
    const std::string token = activated.value()["data"]["deviceToken"];
    EXPECT_EQ(token.size(), 64u);

    testing::SetStoredDeviceToken(std::string(64, 'f'));
    EXPECT_THAT(Call("GET", "/vpn/profiles"),
                ::testing::StartsWith(R"({"success":false,"data":{"error":"Appareil non activé"},"sta)"));
    testing::SetStoredDeviceToken(token);
    EXPECT_EQ(Call("GET", "/keys/device-token"), R"({"success":true,"data":{"valid":true},"status":200,"message":""})");
    CommandResult listed = Start("GET", "/vpn/profiles").get();
    ASSERT_TRUE(listed.resolved()) << listed.rejection();
    const auto& profiles = listed.value()["data"]["profiles"];
    ASSERT_EQ(profiles.size(), 7u);
    int stealth = 0;
    for (const auto& profile : profiles) {
        stealth += profile["stealth"].get<bool>();
        CommandResult configuration = Start("GET", "/vpn/profiles/" + profile["id"].get<std::string>()).get();
        ASSERT_TRUE(configuration.resolved());
        const auto& data = configuration.value()["data"];
        EXPECT_EQ(data["useStealth"], profile["stealth"]);
        EXPECT_EQ(data["wireguardConfig"].get<std::string>().substr(0, 12), "[Interface]\n");
        EXPECT_EQ(data["stealthUrl"].is_string(), profile["stealth"].get<bool>());
    }
    EXPECT_EQ(stealth, 1);
    EXPECT_EQ(Call("DELETE", "/keys/device-token"),
              R"({"success":true,"data":)" + kSubstitute + R"(,"status":204,"message":""})");
    EXPECT_THAT(Call("GET", "/keys/device-token"), ::testing::StartsWith(R"({"success":false)"));
}

// Whole-request time-out: both stalls end at 50 s, run side by side. Its own test program run.
TEST_F(ApiRequestTest, StallsEndAtTheWholeRequestLimit) {
    AccountApiStandIn standIn;
    auto beforeStatus = Start("GET", "/test/stall-headers");
    auto duringBody = Start("GET", "/test/stall-body");
    EXPECT_EQ(Shown(beforeStatus.get()), "rejected: Le serveur API ne répond pas");
    EXPECT_EQ(Shown(duringBody.get()), "rejected: Réponse API illisible");
}

// Run with every proxy variable pointing at a listener of this test, and OpenSSL's and libcurl's
// certificate variables naming the untrusted authority. Its own test program run.
TEST_F(ApiRequestTest, EnvironmentIsIgnored) {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
        ASSERT_NE(std::getenv(name), nullptr) << name << " is not set: run this test from ctest";
    }
    const int proxy = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3128);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(proxy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(proxy, 8), 0);
    {
        AccountApiStandIn standIn;
        EXPECT_THAT(Call("GET", "/test/json"), ::testing::StartsWith(R"({"success":true)"));
        ASSERT_EQ(standIn.Requests().size(), 1u);
    }
    {
        AccountApiStandIn standIn(StandInCertificate::kUntrusted);
        EXPECT_EQ(Call("GET", "/test/json"), "rejected: Le serveur API ne répond pas");
    }
    EXPECT_EQ(accept(proxy, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(proxy);
}

}  // namespace
}  // namespace orvel
