#include "lib/app/dispatch_command.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace orvel {
namespace {

using Json = nlohmann::json;
using Ordered = CommandResult::Value;

// Stand-ins for the bodies: each resolves with what it received, so a test sees the decoded arguments.
Ordered Optional(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

asio::awaitable<CommandResult> Status(const AppState&) { co_return CommandResult::Resolve("vpn_status"); }
asio::awaitable<CommandResult> Disconnect(const AppState&) { co_return CommandResult::Resolve("vpn_disconnect"); }
asio::awaitable<CommandResult> Connect(const AppState&, ConnectArguments a) {
    co_return CommandResult::Resolve(Ordered{{"profileId", a.profileId},
                                             {"wireguardConfig", a.wireguardConfig.text()},
                                             {"useStealth", a.useStealth},
                                             {"stealthUrl", Optional(a.stealthUrl)},
                                             {"stealthPathPrefix", Optional(a.stealthPathPrefix)}});
}
asio::awaitable<CommandResult> Request(const AppState&, Runtime&, std::string method, std::string url,
                                       std::optional<Json> body) {
    co_return CommandResult::Resolve(
        Ordered{{"method", method}, {"url", url}, {"hasBody", body.has_value()}, {"body", body ? body->dump() : ""}});
}
asio::awaitable<CommandResult> StoreToken(Runtime&, SecretText token) {
    co_return CommandResult::Resolve(Ordered{{"token", token.text()}});
}
asio::awaitable<CommandResult> HasToken(Runtime&) { co_return CommandResult::Resolve("has_device_credential"); }
asio::awaitable<CommandResult> ClearToken(Runtime&) { co_return CommandResult::Resolve("clear_device_credential"); }
asio::awaitable<CommandResult> StoreProfile(Runtime&, std::string id) {
    co_return CommandResult::Resolve(Ordered{{"store", id}});
}
asio::awaitable<CommandResult> LoadProfile(Runtime&) { co_return CommandResult::Reject("a failure text"); }
asio::awaitable<CommandResult> ClearProfile(Runtime&, std::string id) {
    if (id == "throw") throw std::logic_error("fault");
    co_return CommandResult::Resolve(Ordered{{"clear", id}});
}

CommandBodies AllBodies() {
    return CommandBodies{Status,   Connect,    Disconnect,   Request,     StoreToken,
                         HasToken, ClearToken, StoreProfile, LoadProfile, ClearProfile};
}

class DispatchTest : public ::testing::Test {
protected:
    // None when the call was not handled.
    std::optional<CommandResult> Call(const CommandDispatcher& dispatcher, const std::string& command,
                                      Json arguments = Json::object()) {
        auto answered = std::make_shared<std::promise<CommandResult>>();
        std::future<CommandResult> answer = answered->get_future();
        PageCall call{command, std::move(arguments),
                      [answered](CommandResult result) { answered->set_value(std::move(result)); }, "main", "main"};
        if (!dispatcher.DispatchCommand(call)) {
            EXPECT_EQ(call.command, command) << "a call that is not handled stays with the shell";
            return std::nullopt;
        }
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << command << " never answered";
            return std::nullopt;
        }
        return answer.get();
    }
    std::optional<CommandResult> Call(const std::string& command, Json arguments = Json::object()) {
        return Call(dispatcher_, command, std::move(arguments));
    }
    Ordered Resolved(const std::string& command, Json arguments) {
        std::optional<CommandResult> result = Call(command, std::move(arguments));
        if (!result || !result->resolved()) {
            ADD_FAILURE() << command << ": " << (result ? result->rejection() : "not handled");
            return nullptr;
        }
        return result->value();
    }
    std::string Rejected(const std::string& command, Json arguments) {
        std::optional<CommandResult> result = Call(command, std::move(arguments));
        if (!result || result->resolved()) {
            ADD_FAILURE() << command << " did not reject";
            return "";
        }
        return result->rejection();
    }

    Runtime runtime_{2, 1};
    CommandDispatcher dispatcher_{runtime_, std::make_shared<AppState>(), AllBodies()};
};

TEST_F(DispatchTest, TheTenNamesAreHandledExactlyAsWritten) {
    for (const char* name : {"vpn_status", "vpn_connect", "vpn_disconnect", "api_request", "store_device_credential",
                             "has_device_credential", "clear_device_credential", "store_remote_profile_id",
                             "load_remote_profile_id", "clear_remote_profile_id"}) {
        EXPECT_TRUE(FindCommand(name).has_value()) << name;
    }
    for (const char* name : {"VPN_STATUS",
                             "Vpn_status",
                             "vpn_Status",
                             "vpn_status ",
                             " vpn_status",
                             "vpnstatus",
                             "vpn-status",
                             "vpn_connec",
                             "vpn_connect ",
                             "vpnconnect",
                             "api_requesT",
                             "apirequest",
                             "Store_device_credential",
                             "store_device_credentia",
                             "store_device_credentialx",
                             "load_remote_profile_id\n",
                             "has_device_credentials",
                             "plugin:vpn_status",
                             "",
                             "x"}) {
        EXPECT_FALSE(FindCommand(name).has_value()) << name;
        EXPECT_FALSE(Call(name).has_value()) << name;
    }
    EXPECT_FALSE(FindCommand(std::string_view("vpn_status\0", 11)).has_value());
    EXPECT_EQ(CommandNotFoundText("Vpn_status"), "Command Vpn_status not found");
}

TEST_F(DispatchTest, EachCommandRunsItsBody) {
    EXPECT_EQ(Resolved("vpn_status", {}), "vpn_status");
    EXPECT_EQ(Resolved("vpn_disconnect", {}), "vpn_disconnect");
    EXPECT_EQ(Resolved("has_device_credential", {}), "has_device_credential");
    EXPECT_EQ(Resolved("clear_device_credential", {}), "clear_device_credential");
    EXPECT_EQ(Rejected("load_remote_profile_id", {}), "a failure text");
    EXPECT_EQ(Resolved("store_remote_profile_id", {{"profileId", "p"}}), (Ordered{{"store", "p"}}));
    EXPECT_EQ(Resolved("clear_remote_profile_id", {{"profileId", "p"}}), (Ordered{{"clear", "p"}}));
    EXPECT_EQ(Resolved("store_device_credential", {{"token", "t"}}), (Ordered{{"token", "t"}}));
}

TEST_F(DispatchTest, CommandsWithoutABodyAreUnknown) {
    CommandBodies some;
    some.vpn_status = Status;
    const CommandDispatcher dispatcher(runtime_, std::make_shared<AppState>(), some);
    EXPECT_TRUE(Call(dispatcher, "vpn_status").has_value());
    for (const char* name : {"vpn_connect", "api_request", "store_device_credential", "load_remote_profile_id"}) {
        EXPECT_FALSE(Call(dispatcher, name).has_value()) << name;
    }
}

TEST_F(DispatchTest, ConnectArgumentsDecodeByTheirRules) {
    const Json base = {{"profileId", "p"}, {"wireguardConfig", "[Interface]"}, {"useStealth", false}};
    struct Case {
        const char* what;
        Json patch;  // merged over base; a null member removes the key
        Ordered expected;
    };
    const Case cases[] = {
        {"stealth keys absent",
         Json::object(),
         {{"profileId", "p"},
          {"wireguardConfig", "[Interface]"},
          {"useStealth", false},
          {"stealthUrl", nullptr},
          {"stealthPathPrefix", nullptr}}},
        {"stealth keys null and true",
         {{"useStealth", true}, {"stealthUrl", nullptr}, {"stealthPathPrefix", nullptr}},
         {{"profileId", "p"},
          {"wireguardConfig", "[Interface]"},
          {"useStealth", true},
          {"stealthUrl", nullptr},
          {"stealthPathPrefix", nullptr}}},
        {"stealth texts, empty ones too",
         {{"stealthUrl", "wss://r.test/"}, {"stealthPathPrefix", ""}},
         {{"profileId", "p"},
          {"wireguardConfig", "[Interface]"},
          {"useStealth", false},
          {"stealthUrl", "wss://r.test/"},
          {"stealthPathPrefix", ""}}},
        {"extra keys of any value ignored",
         {{"extra", {1, 2}}, {"useStealthX", "yes"}, {"ProfileId", 5}},
         {{"profileId", "p"},
          {"wireguardConfig", "[Interface]"},
          {"useStealth", false},
          {"stealthUrl", nullptr},
          {"stealthPathPrefix", nullptr}}},
    };
    for (const Case& c : cases) {
        Json arguments = base;
        for (const auto& [key, value] : c.patch.items()) arguments[key] = value;
        EXPECT_EQ(Resolved("vpn_connect", arguments), c.expected) << c.what;
    }
}

TEST_F(DispatchTest, TheFirstKeyThatFailsRejectsTheCallAndTheBodyDoesNotRun) {
    const std::string stringMismatch = "[json.exception.type_error.302] type must be string, but is ";
    const std::string booleanMismatch = "[json.exception.type_error.302] type must be boolean, but is ";
    struct Case {
        const char* command;
        Json arguments;
        std::string rejection;
    };
    const Json config = {{"profileId", "p"}, {"wireguardConfig", "c"}};
    auto with = [&](Json more) {
        Json arguments = config;
        for (const auto& [key, value] : more.items()) arguments[key] = value;
        return arguments;
    };
    const Case cases[] = {
        {"vpn_connect", with({}),
         "argument useStealth of command vpn_connect: command vpn_connect is missing the required key useStealth"},
        {"vpn_connect", with({{"useStealth", "true"}}),
         "argument useStealth of command vpn_connect: " + booleanMismatch + "string"},
        {"vpn_connect", with({{"useStealth", 1}}),
         "argument useStealth of command vpn_connect: " + booleanMismatch + "number"},
        {"vpn_connect", with({{"useStealth", nullptr}}),
         "argument useStealth of command vpn_connect: " + booleanMismatch + "null"},
        {"vpn_connect", with({{"useStealth", true}, {"stealthUrl", 7}}),
         "argument stealthUrl of command vpn_connect: " + stringMismatch + "number"},
        {"vpn_connect", with({{"useStealth", true}, {"stealthPathPrefix", false}}),
         "argument stealthPathPrefix of command vpn_connect: " + stringMismatch + "boolean"},
        {"vpn_connect",
         {{"wireguardConfig", 1}},
         "argument profileId of command vpn_connect: command vpn_connect is missing the required key profileId"},
        {"vpn_connect",
         {{"profileId", "p"}, {"wireguardConfig", nullptr}},
         "argument wireguardConfig of command vpn_connect: " + stringMismatch + "null"},
        {"store_device_credential",
         {{"token", 1234}},
         "argument token of command store_device_credential: " + stringMismatch + "number"},
        {"store_remote_profile_id",
         {{"profileid", "p"}},
         "argument profileId of command store_remote_profile_id: command store_remote_profile_id is missing the "
         "required key profileId"},
        {"clear_remote_profile_id",
         {{"profileId", {{"a", 1}}}},
         "argument profileId of command clear_remote_profile_id: " + stringMismatch + "object"},
        {"api_request",
         {{"url", "/x"}},
         "argument method of command api_request: command api_request is missing the required key method"},
        {"api_request",
         {{"method", "GET"}, {"url", Json::array()}},
         "argument url of command api_request: " + stringMismatch + "array"},
    };
    for (const Case& c : cases) EXPECT_EQ(Rejected(c.command, c.arguments), c.rejection) << c.arguments.dump();
}

TEST_F(DispatchTest, RequestBodyIsNoneOnlyWhenAbsentOrNull) {
    const Json base = {{"method", "POST"}, {"url", "/api/v1/x"}};
    struct Case {
        Json body;  // discarded: absent
        bool present;
        bool hasBody;
        std::string dump;
    };
    const Case cases[] = {
        {nullptr, false, false, ""},        {nullptr, true, false, ""},
        {false, true, true, "false"},       {0, true, true, "0"},
        {"", true, true, "\"\""},           {Json::array(), true, true, "[]"},
        {Json::object(), true, true, "{}"}, {{{"b", 1}, {"a", 2}}, true, true, R"({"a":2,"b":1})"},
    };
    for (const Case& c : cases) {
        Json arguments = base;
        if (c.present) arguments["body"] = c.body;
        const Ordered result = Resolved("api_request", arguments);
        EXPECT_EQ(result["hasBody"], c.hasBody) << arguments.dump();
        EXPECT_EQ(result["body"], c.dump) << arguments.dump();
        EXPECT_EQ(result["method"], "POST");
    }
}

TEST_F(DispatchTest, ABodyThatThrowsStillAnswersOnce) {
    EXPECT_EQ(Rejected("clear_remote_profile_id", {{"profileId", "throw"}}),
              "Command clear_remote_profile_id failed unexpectedly");
}

TEST_F(DispatchTest, ManyCallsAtOnceAllAnswer) {
    std::vector<std::future<CommandResult>> answers;
    for (int i = 0; i < 200; ++i) {
        auto answered = std::make_shared<std::promise<CommandResult>>();
        answers.push_back(answered->get_future());
        PageCall call{i % 2 ? "vpn_status" : "store_remote_profile_id",
                      {{"profileId", std::to_string(i)}},
                      [answered](CommandResult result) { answered->set_value(std::move(result)); },
                      "main",
                      "main"};
        ASSERT_TRUE(dispatcher_.DispatchCommand(call));
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const CommandResult result = answers[i].get();
        ASSERT_TRUE(result.resolved());
        if (i % 2 == 0) {
            EXPECT_EQ(result.value(), (Ordered{{"store", std::to_string(i)}}));
        }
    }
}

// A connect that waits, without holding a worker, until the test opens its gate.
std::mutex gGateMutex;
std::condition_variable gGateChanged;
std::function<void()> gOpenGate;

asio::awaitable<CommandResult> GatedConnect(const AppState&, ConnectArguments) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [](auto handler) {
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            std::lock_guard lock(gGateMutex);
            gOpenGate = [held] { std::move (*held)(); };
            gGateChanged.notify_all();
        },
        asio::use_awaitable);
    co_return CommandResult::Resolve("Tunnel WireGuard établi");
}

TEST_F(DispatchTest, ACallInProgressHoldsUpNoOtherCall) {
    CommandBodies bodies = AllBodies();
    bodies.vpn_connect = GatedConnect;
    const CommandDispatcher dispatcher(runtime_, std::make_shared<AppState>(), bodies);

    auto connected = std::make_shared<std::promise<CommandResult>>();
    std::future<CommandResult> connect = connected->get_future();
    PageCall call{"vpn_connect",
                  {{"profileId", "p"}, {"wireguardConfig", "c"}, {"useStealth", false}},
                  [connected](CommandResult result) { connected->set_value(std::move(result)); },
                  "main",
                  "main"};
    ASSERT_TRUE(dispatcher.DispatchCommand(call));
    std::function<void()> open;
    {
        std::unique_lock lock(gGateMutex);
        ASSERT_TRUE(gGateChanged.wait_for(lock, std::chrono::seconds(10), [] { return bool(gOpenGate); }));
        open = std::exchange(gOpenGate, nullptr);
    }

    // The connect waits on the same runtime of two workers and occupies neither.
    for (int i = 0; i < 3; ++i) {
        std::optional<CommandResult> status = Call(dispatcher, "vpn_status");
        ASSERT_TRUE(status && status->resolved());
        EXPECT_EQ(status->value(), "vpn_status");
    }
    EXPECT_EQ(connect.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    asio::post(runtime_.workers(), open);
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(connect.get().value(), "Tunnel WireGuard établi");
}

}  // namespace
}  // namespace orvel
