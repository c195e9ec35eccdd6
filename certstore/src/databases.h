// Where the user's certificate databases are: the shared `~/.pki/nssdb` and the database
// of the default Firefox profile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace certstore {

// The user's home folder: $HOME, or the password database's entry when it is unset.
std::filesystem::path home_folder();

// The profile folder that profiles.ini (its text, found in `firefox_dir`) names as the
// default: the Default= of the first [Install…] section, else the [Profile…] section with
// Default=1, else the only profile. Relative paths are taken from `firefox_dir`.
std::optional<std::filesystem::path> default_firefox_profile(const std::string& profiles_ini,
                                                             const std::filesystem::path& firefox_dir);

// The folders holding an SQL certificate database (cert9.db), in search order: the shared
// database first, then the default Firefox profile's. Folders without one are left out.
std::vector<std::filesystem::path> certificate_databases(const std::filesystem::path& home);

}  // namespace certstore
