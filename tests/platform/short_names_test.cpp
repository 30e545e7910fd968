// SPDX-License-Identifier: MIT
/* The 8.3 name rules: plain names, lossless CP437 forms, trailing dots,
 * device names, aliases, character mapping, collisions,
 * numbering past ~9, stability across listings and speed on many names
 * that share one prefix. */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/base/name_set.h"
#include "platform/machine/dirs/short_names.h"

namespace {

std::vector<std::string> shorts(const std::vector<std::string>& names) {
    std::vector<std::string_view> views(names.begin(), names.end());
    return short_names_strings(views);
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
        {"file.", "FILE"},                             /* trailing dots and blanks go first */
        {"line\nfeed", "LINE_F~1"},
        {"tab\tname", "TAB_NA~1"},
        {"\x01\x02", "__~1"},
        {"...", "_~1"},
        {" ", "_~1"},
        {"bad\xff\xfe.txt", "BAD__~1.TXT"},
        {"\xc3\xa4rger.txt", "\x8eRGER.TXT"},         /* ä -> Ä, nothing lost */
        {"\xc3\xa1gil", "\xa0GIL"},                    /* á: no Á in CP437, so á itself */
        {"\xcf\x83igma", "\xe4IGMA"},                  /* σ -> Σ */
        {"\xc0\xaf", "__~1"},                          /* overlong form: invalid */
        {"\xed\xa0\x80x", "___X~1"},                   /* surrogate: invalid */
        {"caf\xc3\xa9", "CAF\x90"},
        {"name.toolong", "NAME~1.TOO"},
        {"ninechars", "NINECH~1"},
        {"lower.Ext", "LOWER.EXT"},
        {"a*b?c", "A_B_C~1"},
        /* lossless conversions keep the name without a tail */
        {"caf\xc3\xa9.txt", "CAF\x90.TXT"},
        {"stra\xc3\x9f" "e", "STRA\xe1" "E"},       /* ß has no upper-case letter: itself */
        {"\xc3\xb1", "\xa5"},                         /* ñ -> Ñ */
        {"\xce\xa9mega.txt", "\xeaMEGA.TXT"},          /* Ω */
        {"\xcf\x89mega", "\xeaMEGA"},                  /* ω: not in CP437, its Ω is */
        {"\xc2\xb5s", "\xe6S"},                        /* µ: its upper form is not in CP437 */
        {"\xe2\x94\x80\xe2\x94\x80.\xe2\x94\x80", "\xc4\xc4.\xc4"},  /* box drawing ─ */
        /* lossy: no CP437 form, a character below 0x80, a combining mark */
        {"\xce\xbc", "_~1"},                            /* Greek μ (not the micro sign) */
        {"x\xe2\x98\xba", "X_~1"},                      /* ☺ is 0x01 in CP437, no name byte */
        {"cafe\xcc\x81", "CAFE_~1"},                    /* é decomposed */
        {"\xc3\xbc" "ber lange namen.txt", "\x9a" "BERLA~1.TXT"},
        /* trailing dots and blanks */
        {"README.", "README"},
        {"trailing.", "TRAILING"},
        {"space ", "SPACE"},
        {"a. . .", "A"},
        {"name.txt. ", "NAME.TXT"},
        {"ninechars.", "NINECH~1"},
        {"a .txt", "A~1.TXT"},
        /* device base names always get a tail */
        {"aux.c", "AUX~1.C"},
        {"prn.txt", "PRN~1.TXT"},
        {"con", "CON~1"},
        {"Nul.", "NUL~1"},
        {"com1.log", "COM1~1.LOG"},
        {"LPT9", "LPT9~1"},
        {"aux.c.", "AUX~1.C"},
        {"com0", "COM0"},
        {"lpt10", "LPT10"},
        {"conx.c", "CONX.C"},
        {"c.on", "C.ON"},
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
    EXPECT_TRUE(short_plain_name("abc.", out));
    EXPECT_STREQ(out, "ABC");
    EXPECT_TRUE(short_plain_name("\xc3\xa4", out));
    EXPECT_STREQ(out, "\x8e");
    const char* not_plain[] = {"", ".x", "toolongname", "a.abcd", "a b", "a.b.c", "a+b", ".", "...", " ", "aux", "Con.txt", "\xce\xbc"};
    for (const char* name : not_plain) EXPECT_FALSE(short_plain_name(name, out)) << name;
}

TEST(ShortNames, CaseDuplicatesFirstInByteOrderKeepsThePlainName) {
    std::vector<std::string> out = shorts({"readme.txt", "README.TXT", "ReadMe.txt"});
    EXPECT_EQ(out[1], "README.TXT");  /* "README.TXT" sorts first */
    EXPECT_EQ(out[2], "README~1.TXT"); /* "ReadMe.txt" next */
    EXPECT_EQ(out[0], "README~2.TXT");
}

TEST(ShortNames, NamesThatConvertToTheSameFormShareItInByteOrder) {
    struct Directory {
        std::vector<std::string> hosts;
        std::vector<std::string> expected;
    };
    const Directory cases[] = {
        {{"readme", "README.", "ReadMe "}, {"README~2", "README", "README~1"}},       /* "README." sorts first */
        {{"caf\xc3\xa9.txt", "CAF\xc3\x89.TXT"}, {"CAF\x90~1.TXT", "CAF\x90.TXT"}},  /* é and É are one letter */
        {{"aux.c", "AUX~1.C"}, {"AUX~2.C", "AUX~1.C"}},                              /* a host name keeps its plain form */
        {{"con", "con.", "CON~1"}, {"CON~2", "CON~3", "CON~1"}},
    };
    for (const Directory& d : cases) {
        std::vector<std::string> out = shorts(d.hosts);
        for (size_t i = 0; i < d.hosts.size(); ++i) EXPECT_EQ(out[i], d.expected[i]) << "host name \"" << d.hosts[i] << "\"";
    }
}

TEST(ShortNames, NewNamesAreAsciiWithoutTailOrDevice) {
    EXPECT_FALSE(short_valid_new_name("con"));
    EXPECT_FALSE(short_valid_new_name("LPT1.TXT"));
    EXPECT_FALSE(short_valid_new_name("abc."));
    EXPECT_FALSE(short_valid_new_name("caf\xc3\xa9"));
    EXPECT_TRUE(short_valid_new_name("COM0.TXT"));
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

/* Alias numbers where the counters of the stems meet taken names: a plain
 * name of alias form takes its number; a stem cut for two digits is the
 * same text as a shorter basis's stem for one, and the two count on one
 * counter (so a 1-digit number can follow at the 2-digit cut); a stem's
 * counter goes back to its first 2-digit number each time its 1-digit
 * numbers are found full.  Each directory in every order of its names. */
TEST(ShortNames, AliasNumbersWhereStemsAndTakenNamesMeet) {
    struct Directory {
        std::vector<std::pair<std::string, std::string>> entries;  /* host name, 8.3 name */
    };
    const Directory directories[] = {
        {{{"long name a", "LONGNA~1"}, {"long name b", "LONGNA~4"}, {"LONGNA~2", "LONGNA~2"}, {"LONGNA~3", "LONGNA~3"},
          {"long name c", "LONGNA~5"}, {"long name d", "LONGNA~6"}}},
        {{{"notes.old 1", "NOTES~1.OLD"}, {"notes.old 2", "NOTES~5.OLD"}, {"notes.old 3", "NOTES~6.OLD"},
          {"notes.old 4", "NOTES~7.OLD"}, {"notes.old 5", "NOTES~8.OLD"}, {"notes.old 6", "NOTES~9.OLD"},
          {"notes.old 7", "NOTES~11.OLD"}, {"notes.old 8", "NOTES~12.OLD"}, {"notes.old 9", "NOTES~13.OLD"},
          {"notes.old 10", "NOTES~2.OLD"}, {"notes.old 11", "NOTES~3.OLD"}, {"NOTES~10.OLD", "NOTES~10.OLD"},
          {"notes.old 12", "NOTES~4.OLD"}}},
        {{{"ab~1", "AB~1~2"}, {"AB~1.", "AB~1"}, {"ab~1 ", "AB~1~3"}, {"ab~1x", "AB~1X"}, {"a b~1", "AB~1~1"}}},
        {{{"CON~1  ", "CON~1"}, {"CON~1~n~~~", "CON~1~~8"}, {"CON~1.", "CON~1~1"}, {"CON~1~~~a~1~1~", "CON~1~2"},
          {"CON~1~aba", "CON~1~~4"}, {"CON~1~aa~", "CON~1~~3"}, {"CON~1~a~1", "CON~1~~5"}, {"CON~1~a11", "CON~1~~2"},
          {"CON~1 ~\xc3 b", "CON~1~~1"}, {"CON~1~~nnnn", "CON~1~~9"}, {"CON~1~nnn", "CON~1~~6"},
          {"CON~1~nnn~~nnn~nn~~", "CON~1~~7"}}},
    };
    std::mt19937 random(12);
    for (const Directory& d : directories) {
        std::vector<std::pair<std::string, std::string>> entries = d.entries;
        for (int order = 0; order < 4; ++order) {
            std::vector<std::string> names;
            for (const auto& e : entries) names.push_back(e.first);
            std::vector<std::string> got = shorts(names);
            for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(got[i], entries[i].second) << entries[i].first;
            std::shuffle(entries.begin(), entries.end(), random);
        }
    }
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
        "document number 1.text", "DOCUME~1.TEX", "DOCUM~10.TEX", "README.", "readme", "README ", "caf\xc3\xa9.txt",
        "CAF\xc3\x89.TXT", "CAF\x90~1.TXT", "aux.c", "AUX~1.C", "Aux.C.", "con", "CON~1", "stra\xc3\x9f" "e",
        "STRA\xc3\x9f" "E", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80.\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80",
        "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80.\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80 . ",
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
    ShortNameWork work;  /* one for every round, as the directory engine keeps it */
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
        short_names_write_picked(views, picked, out[0].data(), sizeof out[0], &work);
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

TEST(ShortNames, WholeDirectoryIntoCallersMemoryMatchesTheStrings) {
    /* One work space for directories of different sizes, as a scan uses it. */
    ShortNameWork work;
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::set<std::string> unique;
        size_t count = 1 + random() % (round % 7 == 0 ? 300 : 20);
        while (unique.size() < count) unique.insert(random_name(random));
        std::vector<std::string> names(unique.begin(), unique.end());
        std::vector<std::string_view> views(names.begin(), names.end());
        struct Entry {
            char pad;
            char name[13];
            int after;
        };
        std::vector<Entry> out(names.size(), Entry{'<', {}, 0x5a5a5a5a});
        short_names_write(views, out[0].name, sizeof(Entry), &work);
        std::vector<std::string> expected = shorts(names);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(std::string(out[i].name), expected[i]) << names[i];
            EXPECT_EQ(out[i].pad, '<');
            EXPECT_EQ(out[i].after, 0x5a5a5a5a);
        }
    }
}

TEST(NameSet, AddsFindsAndGrowsPastItsFirstSize) {
    NameSet set;
    name_set_reset(&set, 2);
    bool added = false;
    for (uint32_t i = 0; i < 5000; ++i) {
        std::string name = "N" + std::to_string(i) + ".X";
        EXPECT_EQ(name_set_add(&set, name, i, &added)->value, i);
        EXPECT_TRUE(added);
    }
    EXPECT_EQ(name_set_add(&set, "N17.X", 99, &added)->value, 17u);
    EXPECT_FALSE(added);
    for (uint32_t i = 0; i < 5000; i += 7) {
        NameSetEntry* e = name_set_find(set, "N" + std::to_string(i) + ".X");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, i);
    }
    const char* absent[] = {"", "N", "N5000.X", "N1.", "ABCDEFGH.XYZ"};
    for (const char* name : absent) EXPECT_EQ(name_set_find(set, name), nullptr) << name;
    EXPECT_TRUE(name_set_add(&set, "ABCDEFGH.XYZ", 1, &added) && added);  /* the longest 8.3 name */
    EXPECT_EQ(name_set_find(set, "ABCDEFGH.XYZ")->value, 1u);
    name_set_reset(&set, 0);
    EXPECT_EQ(name_set_find(set, "N17.X"), nullptr);
    NameSet empty;
    EXPECT_EQ(name_set_find(empty, "A"), nullptr);
}

TEST(ShortNames, NewNameValidity) {
    EXPECT_TRUE(short_valid_new_name("{{tree}}.log"));
    EXPECT_TRUE(short_valid_new_name("A"));
    EXPECT_FALSE(short_valid_new_name("a b"));
    EXPECT_FALSE(short_valid_new_name("toolongname.txt"));
    EXPECT_FALSE(short_valid_new_name(""));
}

}  // namespace
