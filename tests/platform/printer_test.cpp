/* The printer: a file (bytes at once, appended), a command (form feed ends
 * the job), a command that stops reading or quits early (a printer critical
 * error, never a hang), a full disk, and the status byte. */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "tests/support/critical_log.h"
#include "tests/support/fixture.h"

namespace {

using critical_log::failing_handler;
using critical_log::raised;
using fixture::read_file;

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fixture::make_temp_dir("printer");
        raised.clear();
        sys_set_critical_handler(failing_handler);
    }
    void TearDown() override {
        sys_set_critical_handler(nullptr);
        plat_reset_faults();
        fixture::machine("C=" + root, root);  /* ends any job */
        fixture::remove_tree(root);
    }
    void use_printer(const std::string& setting) {
        setting_text = setting;
        MachineOptions options;
        options.printer = setting_text.c_str();
        fixture::machine("C=" + root, root, options);
    }
    std::string root, setting_text;
};

TEST_F(PrinterTest, FileGetsEveryByteAtOnceAndAppends) {
    fixture::make_file(root + "/out.prn");
    {
        std::ofstream(root + "/out.prn") << "old|";
    }
    use_printer(root + "/out.prn");
    EXPECT_EQ(sys_printer_status(), 0x90);
    EXPECT_EQ(sys_fprintf(sys_printer(), "%s\n", "line one"), 9);
    EXPECT_EQ(read_file(root + "/out.prn"), "old|line one\n");  /* no close, no flush needed */
    sys_fprintf(sys_printer(), "two\r\n\f");
    EXPECT_EQ(read_file(root + "/out.prn"), "old|line one\ntwo\r\n\f");
    EXPECT_TRUE(raised.empty());
}

TEST_F(PrinterTest, NoPrinterIsNotReadyAndWritesRaiseAPrinterError) {
    use_printer("");
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    plat_set_printer_ready(1);
    EXPECT_EQ(sys_printer_status(), 0x90);
    plat_set_printer_ready(-1);
    errno = 0;
    EXPECT_LT(sys_fprintf(sys_printer(), "x"), 0);
    EXPECT_EQ(errno, 1);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].status, 0x8000u);
    EXPECT_EQ(raised[0].word8 & 0x8000, 0);
    EXPECT_TRUE(sys_ferror(sys_printer()));
    sys_clearerr(sys_printer());
    EXPECT_FALSE(sys_ferror(sys_printer()));
}

TEST_F(PrinterTest, ReadyOverride) {
    use_printer(root + "/p");
    plat_set_printer_ready(0);
    EXPECT_EQ(sys_printer_status() & 0x80, 0);
    plat_set_printer_ready(-1);
    EXPECT_EQ(sys_printer_status(), 0x90);
}

TEST_F(PrinterTest, CommandJobEndsAtFormFeed) {
    use_printer("|cat >> " + root + "/jobs.txt");
    sys_fprintf(sys_printer(), "first job\n");
    sys_fprintf(sys_printer(), "\f");
    EXPECT_EQ(read_file(root + "/jobs.txt"), "first job\n\f");  /* the job was reaped */
    sys_fprintf(sys_printer(), "second\f");
    EXPECT_EQ(read_file(root + "/jobs.txt"), "first job\n\fsecond\f");
    EXPECT_TRUE(raised.empty());
}

struct Stopper {
    const char* command;
};

TEST_F(PrinterTest, CommandThatStopsReadingOrQuitsRaisesNotHangs) {
    const Stopper cases[] = {{"|head -c 1024 >/dev/null"}, {"|sleep 30"}};
    std::string chunk(4096, 'p');
    for (const Stopper& c : cases) {
        use_printer(c.command);
        raised.clear();
        auto start = std::chrono::steady_clock::now();
        int failures = 0;
        for (int i = 0; i < 200 && failures == 0; ++i)
            if (sys_fwrite(chunk.data(), 1, chunk.size(), sys_printer()) != chunk.size()) ++failures;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(failures, 1) << c.command;
        EXPECT_EQ(errno, 1) << c.command;
        ASSERT_EQ(raised.size(), 1u) << c.command;
        EXPECT_EQ(raised[0].status, 0x8000u);
        EXPECT_LT(seconds, 20.0) << c.command;
        sys_clearerr(sys_printer());
    }
}

TEST_F(PrinterTest, FullDiskForAPrinterFile) {
    use_printer("/dev/full");
    EXPECT_LT(sys_fprintf(sys_printer(), "page"), 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 9u);
    EXPECT_EQ(raised[0].status, 0x8000u);
}

}  // namespace
