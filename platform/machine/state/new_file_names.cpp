// SPDX-License-Identifier: MIT
/* The names of new files (see new_files.h): random, or scripted by tests. */
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/state/new_files.h"
#include "platform/machine_hooks.h"

namespace {

constexpr size_t LETTERS = 6;
constexpr size_t NAME_SIZE = 13;  /* "{{XXXXXX.$$$" and its NUL */

std::vector<std::string>& scripted_names() {
    static std::vector<std::string> names;  /* the next last */
    return names;
}

bool letter_or_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool new_file_name_valid(std::string_view name) {
    // The length is tested first because substr(8) throws on a name shorter than 8; the 12
    // characters are 2 braces, 6 letters or digits and the 4 of ".$$$".
    if (name.size() != NAME_SIZE - 1 || name.substr(0, 2) != "{{" || name.substr(8) != ".$$$") return false;
    for (char c : name.substr(2, LETTERS))
        if (!letter_or_digit(c)) return false;
    return true;
}

void new_file_letters(char* out) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    unsigned char bytes[LETTERS];
    // With GRND_NONBLOCK the call fails rather than waits while the kernel's pool is not ready; a
    // failed or short read has all six bytes refilled from clock and process id.
    if (getrandom(bytes, LETTERS, GRND_NONBLOCK) != static_cast<ssize_t>(LETTERS)) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 6364136223846793005ull ^
                                 static_cast<unsigned long long>(getpid()) << 20 ^ static_cast<unsigned long long>(now.tv_sec);
        for (size_t i = 0; i < LETTERS; ++i, mix = mix * 6364136223846793005ull + 1442695040888963407ull)
            bytes[i] = static_cast<unsigned char>(mix >> 56);
    }
    // Writes exactly six characters and no NUL, so the caller ends the string; a byte of 47 gives
    // 47 % 36 = 11, which is 'B'.
    for (size_t i = 0; i < LETTERS; ++i) out[i] = alphabet[bytes[i] % 36];
}

void new_file_name(char* out) {
    std::vector<std::string>& scripted = scripted_names();
    if (!scripted.empty()) {
        // Copying a fixed 13 bytes, NUL included, relies on plat_script_new_names having kept only
        // valid 12-character names.
        std::memcpy(out, scripted.back().c_str(), NAME_SIZE);
        scripted.pop_back();
        return;
    }
    std::memcpy(out, "{{", 2);
    new_file_letters(out + 2);
    std::memcpy(out + 8, ".$$$", 5);
}

void plat_script_new_names(const char* const* names, size_t count) {
    std::vector<std::string>& scripted = scripted_names();
    scripted.clear();
    // Filled backwards so that pop_back hands out names[0] first; invalid names are dropped
    // silently, and a count of 0 brings back random names.
    for (size_t i = count; i-- > 0;)
        if (new_file_name_valid(names[i])) scripted.push_back(names[i]);
}
