/* The 8.3 name rules: plain names, aliases, character mapping, collisions,
 * numbering past ~9, stability across listings and speed on many names
 * that share one prefix. */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/short_names.h"

namespace {

std::vector<std::string> shorts(const std::vector<std::string>& names) {
    std::vector<std::string_view> views(names.begin(), names.end());
    return short_names_for(views);
}

struct OneName {
    const char* host;
    const char* expected;
};

TEST(ShortNames, SingleNamesInAnEmptyDirectory) {
    const OneName cases[] = {
        {"readme.txt", "README.TXT"},
        {"README.TXT", "README.TXT"},
        {"a", "A"},
        {"makefile", "MAKEFILE"},
        {"{{tree}}.log", "{{TREE}}.LOG"},
        {"x~1", "X~1"},
        {"hello world.txt", "HELLOW~1.TXT"},
        {"longfilename.html", "LONGFI~1.HTM"},
        {".bashrc", "BASHRC~1"},
        {"..hidden.d", "HIDDEN~1.D"},
        {"a.b.c", "AB~1.C"},
        {"a+b,c;d=e[f]g", "A_B_C_~1"},
        {"file.", "FILE~1"},
        {"line\nfeed", "LINE_F~1"},
        {"tab\tname", "TAB_NA~1"},
        {"\x01\x02", "__~1"},
        {"...", "_~1"},
        {" ", "_~1"},
        {"bad\xff\xfe.txt", "BAD__~1.TXT"},
        {"\xc3\xa4rger.txt", "\x8eRGER~1.TXT"},      /* ä -> Ä */
        {"\xc3\xa1gil", "_GIL~1"},                    /* á: no upper-case form in CP437 */
        {"\xcf\x83igma", "\xe4IGMA~1"},               /* σ -> Σ */
        {"\xc0\xaf", "__~1"},                          /* overlong form: invalid */
        {"\xed\xa0\x80x", "___X~1"},                   /* surrogate: invalid */
        {"caf\xc3\xa9", "CAF\x90~1"},
        {"name.toolong", "NAME~1.TOO"},
        {"ninechars", "NINECH~1"},
        {"lower.Ext", "LOWER.EXT"},
        {"a*b?c", "A_B_C~1"},
    };
    for (const OneName& c : cases) {
        std::vector<std::string> out = shorts({c.host});
        EXPECT_EQ(out[0], c.expected) << "host name \"" << c.host << "\"";
    }
}

TEST(ShortNames, PlainNameTest) {
    char out[13];
    EXPECT_TRUE(short_plain_name("abc.de", out));
    EXPECT_STREQ(out, "ABC.DE");
    const char* not_plain[] = {"", ".x", "abc.", "toolongname", "a.abcd", "a b", "a.b.c", "\xc3\xa4", "a+b", "."};
    for (const char* name : not_plain) EXPECT_FALSE(short_plain_name(name, out)) << name;
}

TEST(ShortNames, CaseDuplicatesFirstInByteOrderKeepsThePlainName) {
    std::vector<std::string> out = shorts({"readme.txt", "README.TXT", "ReadMe.txt"});
    EXPECT_EQ(out[1], "README.TXT");  /* "README.TXT" sorts first */
    EXPECT_EQ(out[2], "README~1.TXT"); /* "ReadMe.txt" next */
    EXPECT_EQ(out[0], "README~2.TXT");
}

TEST(ShortNames, PlainNamesWinOverAliasesThatWouldTakeThem) {
    /* "long name" would get LONGNA~1 but a host file already has that name. */
    std::vector<std::string> out = shorts({"long name", "LONGNA~1", "long namf"});
    EXPECT_EQ(out[1], "LONGNA~1");
    EXPECT_EQ(out[0], "LONGNA~2");
    EXPECT_EQ(out[2], "LONGNA~3");
}

TEST(ShortNames, TenthAliasKeepsFiveCharacters) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("document number " + std::to_string(100 + i) + ".text");
    std::vector<std::string> out = shorts(names);
    EXPECT_EQ(out[0], "DOCUME~1.TEX");
    EXPECT_EQ(out[8], "DOCUME~9.TEX");
    EXPECT_EQ(out[9], "DOCUM~10.TEX");
    EXPECT_EQ(out[11], "DOCUM~12.TEX");
}

TEST(ShortNames, StableForTheSameContentsInAnyOrder) {
    std::vector<std::string> names = {"zeta file", "alpha file", "Alpha File", "beta.long", "alpha.txt", "ALPHA~1"};
    std::vector<std::string> first = shorts(names);
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    std::vector<std::string> second = shorts(reversed);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(first[i], second[names.size() - 1 - i]) << names[i];
}

TEST(ShortNames, LongNamesAreCutAndUniqueAt255Bytes) {
    std::vector<std::string> names = {std::string(255, 'a'), std::string(254, 'a') + "b", std::string(250, 'a') + ".txtx"};
    std::vector<std::string> out = shorts(names);
    std::set<std::string> unique(out.begin(), out.end());
    EXPECT_EQ(unique.size(), names.size());
    for (const std::string& s : out) EXPECT_LE(s.size(), 12u) << s;
    EXPECT_EQ(out[2], "AAAAAA~1.TXT");
}

TEST(ShortNames, ManyNamesSharingAPrefixStayUniqueAndFast) {
    /* 20,000 names on one stem: a quadratic probe would take minutes. */
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) names.push_back("shared prefix name " + std::to_string(i) + ".data");
    std::vector<std::string> out = shorts(names);
    std::set<std::string> unique(out.begin(), out.end());
    EXPECT_EQ(unique.size(), names.size());
    EXPECT_TRUE(unique.count("S~10000.DAT") || unique.count("SH~10000.DAT"));
}

/* Names that keep, lose or take each other's plain forms and aliases. */
std::string random_name(std::mt19937& random) {
    static const char* const pool[] = {
        "readme.txt", "README.TXT", "ReadMe.txt", "a", "A", "long name", "Long Name", "LONGNA~1", "longna~1",
        "LONGNA~2", "longname", "LONGNAME", "long namf", "x y", "X Y", "XY~1", "ab.cd.ef", "AB~1.EF", "caf\xc3\xa9",
        "CAF\x90~1", ".hidden", "HIDDEN~1", "f+g", "F_G", "dir", "DIR", "Dir", "12345678", "123456789", "a.b",
        "document number 1.text", "DOCUME~1.TEX", "DOCUM~10.TEX",
    };
    if (random() % 4 != 0) return pool[random() % (sizeof pool / sizeof pool[0])];
    static const char letters[] = "aAbB~ .+_1";
    std::string name;
    size_t length = 1 + random() % 12;
    for (size_t i = 0; i < length; ++i) name += letters[random() % (sizeof letters - 1)];
    return name;
}

TEST(ShortNames, NamesOfSomeEntriesMatchTheWholeDirectory) {
    std::mt19937 random(20261222);
    int with_alias = 0, with_duplicate = 0;
    for (int round = 0; round < 3000; ++round) {
        std::set<std::string> unique;
        size_t count = 1 + random() % (round % 10 == 0 ? 60 : 14);
        while (unique.size() < count) unique.insert(random_name(random));
        std::vector<std::string> names(unique.begin(), unique.end());
        std::shuffle(names.begin(), names.end(), random);
        std::vector<std::string> whole = shorts(names);
        std::vector<uint32_t> picked;
        for (uint32_t i = 0; i < names.size(); ++i)
            if (random() % 3 != 0) picked.push_back(i);
        std::vector<std::string_view> views(names.begin(), names.end());
        std::vector<std::array<char, 13>> out(picked.size() + 1);
        short_names_of(views, picked, out[0].data(), sizeof out[0]);
        for (size_t k = 0; k < picked.size(); ++k) {
            const std::string& host = names[picked[k]];
            EXPECT_EQ(std::string(out[k].data()), whole[picked[k]]) << "round " << round << ", host name \"" << host << "\"";
            char plain[13];
            if (!short_plain_name(host, plain)) ++with_alias;
            else if (whole[picked[k]] != plain) ++with_duplicate;
        }
    }
    /* the rounds reached both reasons for an alias */
    EXPECT_GT(with_alias, 100);
    EXPECT_GT(with_duplicate, 100);
}

TEST(ShortNames, NewNameValidity) {
    EXPECT_TRUE(short_valid_new_name("{{tree}}.log"));
    EXPECT_TRUE(short_valid_new_name("A"));
    EXPECT_FALSE(short_valid_new_name("a b"));
    EXPECT_FALSE(short_valid_new_name("toolongname.txt"));
    EXPECT_FALSE(short_valid_new_name(""));
}

}  // namespace
