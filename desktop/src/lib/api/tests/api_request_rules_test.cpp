// The request rules that need no network, as tables.

#include "lib/api/api_request_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::api {
namespace {

// The check's rejection text; empty when the input passes.
std::string Rejection(const RuleResult<>& checked) { return checked ? std::string() : std::string(checked.error()); }

// What passed, or the rejection text.
std::string Shown(const RuleResult<std::string>& result) { return result ? *result : std::string(result.error()); }

struct TextCase {
    std::string input;
    std::string expected;  // the rejection text; empty when the input passes
};

TEST(ApiRequestRules, Methods) {
    for (const TextCase& c : {
             TextCase{"GET", ""},
             TextCase{"POST", ""},
             TextCase{"DELETE", ""},
             TextCase{"get", "Méthode HTTP interdite"},
             TextCase{"Post", "Méthode HTTP interdite"},
             TextCase{"PUT", "Méthode HTTP interdite"},
             TextCase{"PATCH", "Méthode HTTP interdite"},
             TextCase{"HEAD", "Méthode HTTP interdite"},
             TextCase{"OPTIONS", "Méthode HTTP interdite"},
             TextCase{"!#$%&'*+-.^_`|~09az", "Méthode HTTP interdite"},  // every token character
             TextCase{"", "Méthode HTTP invalide"},
             TextCase{"GE T", "Méthode HTTP invalide"},
             TextCase{"GET ", "Méthode HTTP invalide"},
             TextCase{"GET\r\n", "Méthode HTTP invalide"},
             TextCase{"GE(T", "Méthode HTTP invalide"},
             TextCase{"G\"ET", "Méthode HTTP invalide"},
             TextCase{"GÉT", "Méthode HTTP invalide"},
             TextCase{std::string("GE\0T", 4), "Méthode HTTP invalide"},
         }) {
        EXPECT_EQ(Rejection(CheckMethod(c.input)), c.expected) << c.input;
    }
}

TEST(ApiRequestRules, Paths) {
    const std::string longest = "/" + std::string(2047, 'a');
    for (const TextCase& c : {
             TextCase{"/", ""},
             TextCase{"/vpn/profiles", ""},
             TextCase{"/vpn/profiles/", ""},
             TextCase{"/a//b", ""},
             TextCase{"/...", ""},
             TextCase{"/a/.../b", ""},
             TextCase{"/.a/a./-_.", ""},
             TextCase{"/AZaz09", ""},
             TextCase{longest, ""},
             TextCase{longest + "a", "Chemin API invalide"},
             TextCase{"", "Chemin API invalide"},
             TextCase{"vpn/profiles", "Chemin API invalide"},
             TextCase{"//vpn", "Chemin API invalide"},
             TextCase{"/.", "Chemin API invalide"},
             TextCase{"/..", "Chemin API invalide"},
             TextCase{"/a/./b", "Chemin API invalide"},
             TextCase{"/a/../b", "Chemin API invalide"},
             TextCase{"/a/.", "Chemin API invalide"},
             TextCase{"/a/..", "Chemin API invalide"},
             TextCase{"/vpn/profiles?id=1", "Chemin API invalide"},
             TextCase{"/vpn/profiles#x", "Chemin API invalide"},
             TextCase{"/vpn/%2e%2e", "Chemin API invalide"},
             TextCase{"/vpn\\profiles", "Chemin API invalide"},
             TextCase{"/vpn profiles", "Chemin API invalide"},
             TextCase{"/vpn\tprofiles", "Chemin API invalide"},
             TextCase{"/vpn/profilé", "Chemin API invalide"},
             TextCase{"/a:b", "Chemin API invalide"},
             TextCase{"/a@b", "Chemin API invalide"},
             TextCase{std::string("/a\0b", 4), "Chemin API invalide"},
         }) {
        EXPECT_EQ(Rejection(CheckPath(c.input)), c.expected) << c.input;
    }
}

TEST(ApiRequestRules, DeviceTokenPaths) {
    struct Case {
        const char* path;
        bool carries;
    };
    for (const Case& c : {
             Case{"/vpn/profiles", true},
             Case{"/vpn/profiles/", true},
             Case{"/vpn/profiles/abc", true},
             Case{"/vpn/profilesabc", true},
             Case{"/keys/device-token", true},
             Case{"/vpn/profile", false},
             Case{"/VPN/profiles", false},
             Case{"/vpn/Profiles", false},
             Case{"/api/v1/vpn/profiles", false},
             Case{"/keys/device-token/", false},
             Case{"/keys/device-token/x", false},
             Case{"/keys/device-tokens", false},
             Case{"/keys/device", false},
             Case{"/", false},
         }) {
        EXPECT_EQ(IsDeviceTokenPath(c.path), c.carries) << c.path;
    }
}

TEST(ApiRequestRules, BaseUrlAndJoinedUrl) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;  // the joined URL, or the rejection text
    };
    const char* kHost = "api.example.test";
    for (const Case& c : {
             Case{"https://api.example.test/api/v1", "/vpn/profiles", "https://api.example.test/api/v1/vpn/profiles"},
             Case{"https://api.example.test/api/v1", "/", "https://api.example.test/api/v1/"},
             Case{"https://api.example.test/api/v1", "/a//b", "https://api.example.test/api/v1/a//b"},
             Case{"https://api.example.test/api/v1", "/...", "https://api.example.test/api/v1/..."},
             Case{"https://api.example.test/api/v1/", "/x", "https://api.example.test/api/v1/x"},
             Case{"https://api.example.test/api/v1//", "/x", "https://api.example.test/api/v1/x"},
             Case{"https://API.Example.TEST:443/api/v1", "/x", "https://api.example.test/api/v1/x"},
             Case{"HTTPS://api.example.test/api/v1", "/x", "https://api.example.test/api/v1/x"},
             // Not a URL this parser takes, or one with parts a base may not have.
             Case{"", "/x", "Configuration API invalide"},
             Case{"api.example.test/api/v1", "/x", "Configuration API invalide"},
             Case{"https://", "/x", "Configuration API invalide"},
             Case{"https://api.example.test:99999/api/v1", "/x", "Configuration API invalide"},
             Case{"mailto:api@example.test", "/x", "Configuration API invalide"},
             Case{"urn:api:v1", "/x", "Configuration API invalide"},
             Case{"https://user@api.example.test/api/v1", "/x", "Configuration API invalide"},
             Case{"https://user:secret@api.example.test/api/v1", "/x", "Configuration API invalide"},
             Case{"https://:secret@api.example.test/api/v1", "/x", "Configuration API invalide"},
             Case{"https://api.example.test/api/v1?", "/x", "Configuration API invalide"},
             Case{"https://api.example.test/api/v1?a=1", "/x", "Configuration API invalide"},
             Case{"https://api.example.test/api/v1#", "/x", "Configuration API invalide"},
             // Well formed, but not the pinned origin.
             Case{"http://api.example.test/api/v1", "/x", "L'origine API de production est interdite"},
             Case{"wss://api.example.test/api/v1", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test:8443/api/v1", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test:80/api/v1", "/x", "L'origine API de production est interdite"},
             Case{"https://other.example.test/api/v1", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test./api/v1", "/x", "L'origine API de production est interdite"},
             Case{"https://127.0.0.1/api/v1", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test/api/v2", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test/api", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test/", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test/api/v1/x", "/x", "L'origine API de production est interdite"},
             Case{"https://api.example.test/API/v1", "/x", "L'origine API de production est interdite"},
         }) {
        EXPECT_EQ(Shown(JoinApiUrl(c.base, kHost, c.path)), c.expected) << c.base << " + " << c.path;
    }
    // With the pinned base, a path that passes the path rules always stays below the base.
    EXPECT_EQ(Shown(JoinApiUrl("https://api.example.test/api/v1", kHost, "/a/.../..b/_")),
              "https://api.example.test/api/v1/a/.../..b/_");
}

TEST(ApiRequestRules, Bodies) {
    struct Case {
        nlohmann::json body;
        std::string expected;  // the bytes sent, or the rejection text
    };
    // A JSON text of exactly `size` bytes: a string of size - 2 letters between its quotes.
    auto textOf = [](std::size_t size) { return nlohmann::json(std::string(size - 2, 'x')); };
    for (const Case& c : {
             Case{false, "false"},
             Case{0, "0"},
             Case{"", "\"\""},
             Case{nlohmann::json::array(), "[]"},
             Case{nlohmann::json::object(), "{}"},
             Case{nlohmann::json::parse(R"({ "b" : 1, "a" : [ 1 , 2 ], "b" : 3 })"), R"({"a":[1,2],"b":3})"},
             Case{nlohmann::json::parse(R"({"é":"\u00e9\n","z":{"y":null,"x":1.5}})"),
                  "{\"z\":{\"x\":1.5,\"y\":null},\"é\":\"é\\n\"}"},
             Case{textOf(65536), "\"" + std::string(65534, 'x') + "\""},
             Case{textOf(65537), "Requête API trop volumineuse"},
             Case{nlohmann::json(std::string("\xff\xfe")), "Corps JSON invalide"},
         }) {
        EXPECT_EQ(Shown(SerializeBody(c.body)), c.expected);
    }
}

TEST(ApiRequestRules, Results) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string expected;  // the result as the page receives it
    };
    const std::string substitute = R"({"error":"Réponse serveur invalide","status":"error"})";
    for (const Case& c : {
             Case{200, R"({"z":1,"a":{"y":2,"b":3},"a":{"k":0}})",
                  R"({"success":true,"data":{"a":{"k":0},"z":1},"status":200,"message":""})"},
             Case{201, "[1,\"x\",null]", R"({"success":true,"data":[1,"x",null],"status":201,"message":""})"},
             Case{299, " 0 ", R"({"success":true,"data":0,"status":299,"message":""})"},
             Case{204, "", R"({"success":true,"data":)" + substitute + R"(,"status":204,"message":""})"},
             Case{200, "<html></html>", R"({"success":true,"data":)" + substitute + R"(,"status":200,"message":""})"},
             Case{200, "{\"a\":1} x", R"({"success":true,"data":)" + substitute + R"(,"status":200,"message":""})"},
             Case{200, "\"\xff\"", R"({"success":true,"data":)" + substitute + R"(,"status":200,"message":""})"},
             Case{404, R"({"error":"not found"})",
                  R"({"success":false,"data":{"error":"not found"},"status":404,"message":"Erreur HTTP 404"})"},
             Case{302, "",
                  R"({"success":false,"data":)" + substitute + R"(,"status":302,"message":"Erreur HTTP 302"})"},
             Case{199, "null", R"({"success":false,"data":null,"status":199,"message":"Erreur HTTP 199"})"},
             Case{300, "true", R"({"success":false,"data":true,"status":300,"message":"Erreur HTTP 300"})"},
             Case{500, "{}", R"({"success":false,"data":{},"status":500,"message":"Erreur HTTP 500"})"},
             Case{999, "1", R"({"success":false,"data":1,"status":999,"message":"Erreur HTTP 999"})"},
         }) {
        EXPECT_EQ(MakeApiResponse(c.status, c.body).dump(), c.expected) << c.status << " " << c.body;
    }
}

TEST(ApiRequestRules, DeepAnswersAreNotJson) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(MakeApiResponse(200, nested(128))["data"].dump(), nested(128));
    EXPECT_EQ(MakeApiResponse(200, nested(129))["data"]["error"], "Réponse serveur invalide");
    // A whole answer's worth of nesting neither crashes nor comes through.
    const std::string deep(1048576, '[');
    EXPECT_EQ(MakeApiResponse(200, deep)["data"]["error"], "Réponse serveur invalide");
}

}  // namespace
}  // namespace orvel::api
