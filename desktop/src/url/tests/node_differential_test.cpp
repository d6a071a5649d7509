// Differential test: every URL of a generated corpus parsed by us and by Node.js's URL class
// (one node process for the whole corpus), every component compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "json_line.h"
#include "url/url.h"
#include "url_corpus.h"

namespace orvel::url {
namespace {

using testing::AppendJsonString;
using testing::MakeUrlCorpus;
using testing::ParseJsonStringArray;

constexpr std::size_t kRandomUrls = 4000;
constexpr std::uint32_t kCorpusSeed = 0x5EED0001;
constexpr std::size_t kReportedMismatches = 25;

using Components = std::vector<std::string>;  // href, protocol, username, password, hostname,
                                              // port, pathname, search, hash
using Answer = std::optional<Components>;     // nothing: refused

const char* const kFieldNames[] = {"href", "protocol", "username", "password", "hostname",
                                   "port", "pathname", "search",   "hash"};

// The components as Node's URL class exposes them; only href tells an empty query or fragment
// from none.
Components NodeView(const Url& url) {
    const auto prefixed = [](char mark, const std::optional<std::string>& part) {
        return part && !part->empty() ? mark + *part : std::string();
    };
    return {url.Href(),
            url.scheme + ":",
            url.username,
            url.password,
            url.host,
            url.port ? std::to_string(*url.port) : std::string(),
            url.path,
            prefixed('?', url.query),
            prefixed('#', url.fragment)};
}

std::string Quoted(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

std::string Show(const Answer& answer) {
    if (!answer) return "refused";
    std::string out;
    for (std::size_t i = 0; i < answer->size(); ++i) {
        out += i == 0 ? "" : " ";
        out += kFieldNames[i];
        out += '=';
        out += Quoted((*answer)[i]);
    }
    return out;
}

bool NodeOnPath() { return std::system("command -v node > /dev/null 2>&1") == 0; }

// A scratch directory, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvel-url-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Node's answers in corpus order, or nothing (with a reason in `error`) when node failed.
std::optional<std::vector<Answer>> AskNode(const std::vector<std::string>& corpus, std::string& error) {
    ScratchDir dir;
    if (dir.path().empty()) {
        error = "cannot create a scratch directory";
        return std::nullopt;
    }
    const auto in_path = dir.path() / "corpus.jsonl";
    const auto out_path = dir.path() / "answers.jsonl";
    {
        std::ofstream in(in_path, std::ios::binary);
        std::string line;
        for (const auto& url : corpus) {
            line.clear();
            AppendJsonString(line, url);
            in << line << '\n';
        }
    }
    const std::string command =
        "node '" ORVEL_URL_NODE_ORACLE "' < '" + in_path.string() + "' > '" + out_path.string() + "'";
    if (const int status = std::system(command.c_str()); status != 0) {
        error = "node exited with status " + std::to_string(status);
        return std::nullopt;
    }

    std::vector<Answer> answers;
    std::ifstream out(out_path, std::ios::binary);
    for (std::string line; std::getline(out, line);) {
        if (line == "null") {
            answers.emplace_back();
        } else if (auto components = ParseJsonStringArray(line); components && components->size() == 9) {
            answers.emplace_back(std::move(*components));
        } else {
            error = "unreadable answer line " + std::to_string(answers.size() + 1) + ": " + line;
            return std::nullopt;
        }
    }
    if (answers.size() != corpus.size()) {
        error = "node answered " + std::to_string(answers.size()) + " of " + std::to_string(corpus.size()) + " inputs";
        return std::nullopt;
    }
    return answers;
}

TEST(NodeDifferential, EveryComponentMatchesNodeUrl) {
    if (!NodeOnPath()) GTEST_SKIP() << "node is not on PATH; the differential test needs Node.js";

    const std::vector<std::string> corpus = MakeUrlCorpus(kRandomUrls, kCorpusSeed);
    std::string error;
    const auto node = AskNode(corpus, error);
    ASSERT_TRUE(node.has_value()) << error;

    std::size_t compared = 0;
    std::size_t parsed = 0;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const auto ours = Parse(corpus[i]);
        if (!ours && ours.error() == ParseError::kUnsupportedScheme) continue;  // refused by design
        ++compared;
        const Answer mine = ours ? Answer(NodeView(*ours)) : Answer();
        parsed += ours ? 1 : 0;
        if (mine == (*node)[i]) continue;
        if (++mismatches <= kReportedMismatches) {
            ADD_FAILURE() << "URL " << Quoted(corpus[i]) << "\n  ours: " << Show(mine)
                          << (ours ? "" : " (" + std::string(Describe(ours.error())) + ")")
                          << "\n  node: " << Show((*node)[i]);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << compared << " URLs compared, " << parsed << " parsed";
    // A corpus that mostly fails to parse would prove little.
    EXPECT_GT(compared, corpus.size() * 9 / 10);
    EXPECT_GT(parsed, compared / 2);
    std::cout << "[ compared ] " << compared << " URLs, " << parsed << " accepted by both\n";
}

// Where we knowingly part from Node 20's URL class; the generated corpus stays clear of these
// kinds. libidn2 adds IDNA2008's label rules (RFC 5891) and DNS's limits to UTS #46, so it
// refuses some domains Node converts; Node's own UTS #46 and path code (ada 2.9) misses a few
// rules. Each entry must stay a difference: when an upgrade closes one, drop it here.
struct KnownDifference {
    std::string_view url;
    std::string_view why;
};

const std::string kLongLabelUrl = "http://" + std::string(60, 'x') + "\u00E9.com/";

const KnownDifference kKnownDifferences[] = {
    {"http://\u2603.net/", "libidn2: IDNA2008 disallows symbols and emoji; UTS #46 keeps them"},
    {"http://-b\u00FCcher.de/",
     "libidn2 applies the hyphen rules to every label it converts; CheckHyphens is off for URLs"},
    {kLongLabelUrl, "libidn2 keeps DNS's 63-byte label limit; VerifyDnsLength is off for URLs"},
    {"http://b\u00FC,her.de/",
     "libidn2's Punycode takes only letters, digits and hyphens in an A-label, so a label with "
     "other ASCII punctuation fails in both forms; UseSTD3ASCIIRules is off for URLs"},
    {"http://\u0D04.in/", "libidn2's Unicode tables predate U+0D04 (Unicode 13): unassigned"},
    {"http://1\u05D0.com/", "Node: no Bidi rule 1 (a right-to-left label must begin with a letter); CheckBidi is on"},
    {"http://xn--ab-.de/", "Node: accepts an A-label that decodes to ASCII only; UTS #46 refuses it, as libidn2 does"},
    {"http://h/x/.a/../b", "Node: leaves the dot segments after \".a\" unresolved; the standard gives /x/b"},
    {"http://h/a^b", "Node: predates \"^\" joining the path percent-encode set (2025)"},
};

TEST(NodeDifferential, KnownDifferencesStayDifferent) {
    if (!NodeOnPath()) GTEST_SKIP() << "node is not on PATH; the differential test needs Node.js";

    std::vector<std::string> urls;
    for (const auto& difference : kKnownDifferences) urls.emplace_back(difference.url);
    std::string error;
    const auto node = AskNode(urls, error);
    ASSERT_TRUE(node.has_value()) << error;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto ours = Parse(urls[i]);
        const Answer mine = ours ? Answer(NodeView(*ours)) : Answer();
        EXPECT_NE(mine, (*node)[i]) << "URL " << Quoted(urls[i]) << " now agrees with Node ("
                                    << kKnownDifferences[i].why << "): " << Show(mine);
    }
}

}  // namespace
}  // namespace orvel::url
