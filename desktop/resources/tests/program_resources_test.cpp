// The program file's resources as Windows reads them: FindResourceEx, LoadResource and
// VerQueryValueW on a file built with them, and the image settings from its headers.
// Resource types as the wide calls take them.
#define UNICODE
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
const WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

std::vector<std::uint8_t> ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::LoadLibraryExA(CARRIER_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << ::GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) ::FreeLibrary(module_);
    }

    // The bytes of one resource, empty when there is none of that type, name and language.
    std::vector<std::uint8_t> Resource(LPCWSTR type, LPCWSTR name, WORD language) const {
        HRSRC found = ::FindResourceExW(module_, type, name, language);
        if (found == nullptr) return {};
        HGLOBAL loaded = ::LoadResource(module_, found);
        const auto* bytes = static_cast<const std::uint8_t*>(::LockResource(loaded));
        return {bytes, bytes + ::SizeofResource(module_, found)};
    }

    HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct GroupIconHeader {
    WORD reserved, type, count;
};
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInResource;
    WORD id;
};
#pragma pack(pop)

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

TEST_F(ProgramResources, IconGroupHoldsSixSizesEachA32BitPng) {
    const std::vector<std::uint8_t> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512), kEnglishUs);
    ASSERT_GE(group.size(), sizeof(GroupIconHeader));
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(header.count, 6);
    ASSERT_EQ(group.size(), sizeof header + 6 * sizeof(GroupIconEntry));

    const int sides[] = {32, 16, 24, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sides[i]) << i;
        EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sides[i]) << i;
        EXPECT_EQ(entry.bitCount, 32) << i;
        EXPECT_EQ(entry.planes, 1) << i;

        const std::vector<std::uint8_t> image = Resource(RT_ICON, MAKEINTRESOURCEW(entry.id), kEnglishUs);
        ASSERT_EQ(image.size(), entry.bytesInResource) << i;
        ASSERT_GE(image.size(), 33u);
        const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        EXPECT_EQ(std::memcmp(image.data(), signature, sizeof signature), 0) << i;
        EXPECT_EQ(std::memcmp(image.data() + 12, "IHDR", 4), 0) << i;
        EXPECT_EQ(BigEndian32(&image[16]), std::uint32_t(sides[i])) << i;
        EXPECT_EQ(BigEndian32(&image[20]), std::uint32_t(sides[i])) << i;
        EXPECT_EQ(image[24], 8) << "8 bits per channel";
        EXPECT_EQ(image[25], 6) << "red, green, blue and alpha";
    }
}

TEST_F(ProgramResources, VersionBlockFixedPartAndStrings) {
    EXPECT_FALSE(Resource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), kNeutral).empty()) << "language neutral";

    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(CARRIER_PATH, &ignored);
    ASSERT_GT(size, 0u) << ::GetLastError();
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(::GetFileVersionInfoA(CARRIER_PATH, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00020000u);  // .2.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00020000u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(fixed->dwFileFlags, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        ::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {{L"CompanyName", L"orvelvpn"},
                   {L"FileDescription", L"OrvelVPN"},
                   {L"FileVersion", L"0.1.0"},
                   {L"ProductName", L"OrvelVPN"},
                   {L"ProductVersion", L"0.1.0"}};
    for (const auto& string : strings) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + string.name;
        wchar_t* value = nullptr;
        ASSERT_TRUE(::VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
            << std::string(path.begin(), path.end());
        EXPECT_EQ(std::wstring(value), string.value);
    }
}

TEST_F(ProgramResources, ManifestIsTheProgramsOwn) {
    const std::vector<std::uint8_t> manifest = Resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, kNeutral);
    ASSERT_FALSE(manifest.empty());
    EXPECT_EQ(manifest, ReadFile(MANIFEST_PATH));
    const std::string text(manifest.begin(), manifest.end());
    for (const char* piece :
         {R"(<assemblyIdentity version="1.0.0.0" processorArchitecture="*" name="com.orvelvpn.desktop" type="win32"/>)",
          "<description>OrvelVPN Desktop</description>",
          R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
          R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" )"
          R"(publicKeyToken="6595b64144ccf1df" language="*")"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
    for (const char* absent : {"dpiAware", "supportedOS"}) EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST(ProgramImage, GuiSubsystemAnd1MiBMainStack) {
    const std::vector<std::uint8_t> file = ReadFile(CARRIER_PATH);
    ASSERT_GT(file.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, file.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    ASSERT_LE(std::size_t(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), file.size());
    IMAGE_NT_HEADERS64 nt;
    std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1048576u);
}

}  // namespace
