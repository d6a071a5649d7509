#include "ipc/grpc_status_text.h"

#include <gtest/gtest.h>

namespace {

TEST(GrpcStatusTextTest, RendersCodeMessageDetailsAndMetadata) {
    struct Case {
        grpc::StatusCode code;
        std::string message;
        std::string details;
        orvel::ReplyMetadata metadata;
        std::string text;
    };
    using grpc::StatusCode;
    for (const Case& c : {
             Case{StatusCode::UNAUTHENTICATED,
                  "Invalid IPC credentials",
                  "",
                  {},
                  R"(status: Unauthenticated, message: "Invalid IPC credentials", details: [], metadata: {})"},
             Case{StatusCode::CANCELLED,
                  "Timeout expired",
                  "",
                  {},
                  R"(status: Cancelled, message: "Timeout expired", details: [], metadata: {})"},
             Case{StatusCode::OK, "", "", {}, R"(status: Ok, message: "", details: [], metadata: {})"},
             Case{StatusCode::DATA_LOSS,
                  "a \"b\" \\ c\n\t\r",
                  std::string("\x00\x7F\xFF", 3),
                  {},
                  R"(status: DataLoss, message: "a \"b\" \\ c\n\t\r", details: [0, 127, 255], metadata: {})"},
             Case{StatusCode::INTERNAL,
                  std::string("\x01\x1B\x7F\xC2\x85\0", 6),
                  "",
                  {},
                  R"(status: Internal, message: "\u{1}\u{1b}\u{7f}\u{85}\0", details: [], metadata: {})"},
             Case{StatusCode::UNKNOWN,
                  "caf\xC3\xA9 \xFF",
                  "",
                  {},
                  "status: Unknown, message: \"caf\xC3\xA9 \xEF\xBF\xBD\", details: [], metadata: {}"},
             Case{StatusCode::UNAVAILABLE,
                  "x",
                  "",
                  {{"a", "1"}, {"b-bin", "\"q\""}},
                  R"(status: Unavailable, message: "x", details: [], metadata: {"a": "1", "b-bin": "\"q\""})"},
             Case{
                 static_cast<StatusCode>(17), "", "", {}, R"(status: Unknown, message: "", details: [], metadata: {})"},
         }) {
        EXPECT_EQ(orvel::RenderGrpcStatus(c.code, c.message, c.details, c.metadata), c.text);
    }
}

TEST(GrpcStatusTextTest, EveryCodeHasItsName) {
    const char* names[] = {"Ok",       "Cancelled",      "Unknown",          "InvalidArgument",   "DeadlineExceeded",
                           "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
                           "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
                           "DataLoss", "Unauthenticated"};
    for (int code = 0; code <= 16; ++code) {
        const std::string text = orvel::RenderGrpcStatus(static_cast<grpc::StatusCode>(code), "", "", {});
        EXPECT_EQ(text, std::string("status: ") + names[code] + R"(, message: "", details: [], metadata: {})");
    }
}

}  // namespace
