// SPDX-License-Identifier: MIT
/* What the disk image tests share: running the tools that make and read
 * the images (mkfs.fat, mtools, genisoimage, isoinfo, qemu-img, sfdisk),
 * host files' bytes, and DOS dates and times. */
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace image_tools {

/* s as one word of a shell command line. */
std::string shell_quote(const std::string& s);

/* Runs a command line of the tools, from "/", with TZ=UTC and mtools'
 * checks off; its output and error output.  Without status a failure of
 * the command fails the test. */
std::string run(const std::string& command, int* status = nullptr);

std::string bytes_of(const std::string& path);
void put_bytes(const std::string& path, const std::string& bytes);

/* Pseudo-random bytes, the same for the same seed. */
std::string noise(size_t size, uint32_t seed);

/* A host file dir/name with contents and a modification time; its path. */
std::string source(const std::string& dir, const std::string& name, const std::string& contents, time_t mtime);

/* The short names mdir lists for dir of a FAT image, in its order: its
 * "NAME EXT" columns made "NAME.EXT". */
std::vector<std::string> mdir_names(const std::string& image, const std::string& dir);

/* A record of a CD image's primary volume as isoinfo -l lists it. */
struct IsoinfoRecord {
    std::string name;  /* without ";N" and a dot at its end */
    bool directory;
    uint8_t flags;     /* the record's flag byte */
    uint32_t size;
    int year, month, day;
};

/* The records of dir ("/" or "/DOCS/") of image, in isoinfo's order
 * (the disk's), "." and ".." left out. */
std::vector<IsoinfoRecord> isoinfo_records(const std::string& image, const std::string& dir);

/* Why a machine set-up with D: on image (and C: on dir) fails: the
 * message, which names the file; a set-up that succeeds fails the test. */
std::string refusal(const std::string& dir, const std::string& image);

/* Calls that fail on a damaged image: a find of pattern with mask 0x3F,
 * an open of path for reading and a read of it to its end; true when the
 * call failed. */
std::function<bool()> find_fails(const char* pattern);
std::function<bool()> open_fails(const char* path);

/* call fails twice (a Retry meets the same damage), each time with errno
 * 1 after one critical error, code on drive; the critical handler must be
 * critical_log's failing one. */
void expect_critical_twice(const std::function<bool()>& call, unsigned code, int drive, const std::string& what);

/* The memory files the process holds, by /proc. */
int memory_files();

uint16_t dos_date(int year, int month, int day);
uint16_t dos_time(int hour, int minute, int second);

}  // namespace image_tools
