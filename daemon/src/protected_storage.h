#pragma once
// The service's data directory and the one writer through which every file in it is written.

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr const char* kDataDirectory = "C:\\ProgramData\\OrvelVPN";

// The data directory's and its bin folder's own list: owned by LocalSystem, full access for LocalSystem
// and Administrators (passed on to what is created inside), read and execute for the built-in Users
// group on the folder alone (0x1200a9: list, traverse, read attributes), nothing inherited. ProgramData's list, which
// the folder would inherit, lets any user create files in it.
inline constexpr const char* kDataDirectorySecurity = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)";

// Full access for LocalSystem and Administrators, nothing inherited, nothing for anyone else.
inline constexpr const char* kAdminOnlyDacl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
// The same plus read access for the built-in Users group (the IPC token only).
inline constexpr const char* kUsersReadableDacl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;BU)";

// Creates the data directory (with missing parents) and its bin folder with kDataDirectorySecurity,
// and gives either that list and owner when it existed already. False when either is anything but a
// plain folder (a file, a link, a junction) or its list cannot be set.
bool PrepareDataDirectory();

// At every start, before the token file exists: PrepareDataDirectory, then whatever another account
// left at the paths of the service's state files (anything but a file of the service's own with no
// second name) and of the engine's programs in bin (anything but an engine program, below) is
// removed, never following a link. Before the first start ProgramData let anyone plant them: a folder
// named as the stealth marker would fail every later status, a file of the user's own stays
// rewritable by that user whatever the service writes into it. False when one cannot be removed.
bool LockDownDataDirectory();

// Writes the whole content with an explicit access list, hidden and not content-indexed, flushed:
// into a new file of the service's own beside the path, which then takes the place of whatever file
// or link stood there (a folder there is removed first when empty, moved aside when not). So the
// file ends as the service's, with exactly the chosen entries, whoever made the one it replaces.
// On false no file written by this call remains at the path.
bool WriteProtectedFile(const std::string& path, std::string_view bytes, bool usersMayRead);

// The folder the engine's programs are installed in for the fail-closed policy, with its trailing
// backslash.
std::string EngineBinDirectory();

// Whether the program at the path may be named by a permit of the fail-closed policy: a regular file,
// not a link, owned by LocalSystem or the Administrators. The policy names a program by its path; an
// owner other than those could put any program there, and a link hands the path to another folder.
bool IsEngineProgram(const std::string& path);

std::string TunnelConfigPath();
std::string ActiveProfilePath();
std::string StealthMarkerPath();

inline constexpr std::size_t kMaxProfileIdBytes = 64;

// 1 to 64 bytes, each an ASCII letter, digit, '-', '.' or '_'.
bool IsValidProfileId(std::string_view profileId);

// The stored profile identifier of the connected tunnel, or empty when there is no valid one.
std::string ReadActiveProfile();
