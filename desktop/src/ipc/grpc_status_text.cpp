#include "ipc/grpc_status_text.h"

#include <array>
#include <cstdio>

#include "base/unicode_text.h"

namespace orvel {
namespace {

constexpr std::array<const char*, 17> kCodeNames = {
    "Ok",       "Cancelled",      "Unknown",          "InvalidArgument",   "DeadlineExceeded",
    "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
    "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
    "DataLoss", "Unauthenticated"};

// The text between double quotes, with quote, backslash and control characters escaped.
void AppendQuoted(std::string& out, std::string_view raw) {
    const std::string text = ToValidUtf8(raw);
    out += '"';
    for (std::size_t position = 0; position < text.size();) {
        const std::size_t start = position;
        const char32_t c = *DecodeUtf8(text, position);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text, start, position - start);
        }
    }
    out += '"';
}

}  // namespace

std::string RenderGrpcStatus(grpc::StatusCode code, std::string_view message, std::string_view details,
                             const ReplyMetadata& metadata) {
    const auto index = static_cast<std::size_t>(code);
    std::string text = "status: ";
    text += index < kCodeNames.size() ? kCodeNames[index] : "Unknown";
    text += ", message: ";
    AppendQuoted(text, message);
    text += ", details: [";
    for (std::size_t i = 0; i < details.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(static_cast<unsigned char>(details[i]));
    }
    text += "], metadata: {";
    for (std::size_t i = 0; i < metadata.size(); ++i) {
        if (i > 0) text += ", ";
        AppendQuoted(text, metadata[i].first);
        text += ": ";
        AppendQuoted(text, metadata[i].second);
    }
    text += '}';
    return text;
}

}  // namespace orvel
