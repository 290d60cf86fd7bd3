// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "platform/errors.h"
#include "platform/line_store.h"
#include "support/temp_dir.h"

namespace vadrel::files {
namespace {

namespace fs = std::filesystem;
using vadrel::testing::readBytes;
using vadrel::testing::TempDir;
using vadrel::testing::writeBytes;

class SaveLines : public ::testing::Test {
  protected:
    // Names in the folder, so that a left-over temporary file shows.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string saveError(const LineStore& lines, const std::string& path) {
        try {
            saveLines(lines, path);
        } catch (const FileCreateError& e) {
            return e.what();
        }
        return "no error";
    }

    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    TempDir dir;
    LineStore lines;
};

TEST_F(SaveLines, WritesEveryLineWithCrLfAndLoadsBackTheSame) {
    for (const char* line : {"[DATA]", "0,5",
                             "Gr\xC3\xBC\xC3\x9F"
                             "e",
                             "", "1:57 12"})
        lines.add(line);
    const std::string path = dir.file("log.txt");
    saveLines(lines, path);
    EXPECT_EQ(readBytes(path),
              "[DATA]\r\n0,5\r\nGr\xC3\xBC\xC3\x9F"
              "e\r\n\r\n1:57 12\r\n");

    LineStore loaded;
    loaded.setText(readDataFileText(path));
    ASSERT_EQ(loaded.count(), lines.count());
    for (std::size_t i = 0; i < lines.count(); ++i) EXPECT_EQ(loaded.line(i), lines.line(i));
    saveLines(loaded, path);
    EXPECT_EQ(readBytes(path),
              "[DATA]\r\n0,5\r\nGr\xC3\xBC\xC3\x9F"
              "e\r\n\r\n1:57 12\r\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"log.txt"});
}

TEST_F(SaveLines, EmptyLogAndLinesBeyondTheWriteChunk) {
    const std::string path = dir.file("log.txt");
    saveLines(lines, path);
    EXPECT_EQ(readBytes(path), "");

    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        const std::string line = std::to_string(i) + " " + std::to_string(i * 7);
        lines.add(line);
        expected += line + "\r\n";
    }
    const std::string huge(3 << 20, 'h');
    lines.add(huge);
    lines.add("end");
    expected += huge + "\r\nend\r\n";
    saveLines(lines, path);
    EXPECT_TRUE(readBytes(path) == expected);
}

TEST_F(SaveLines, ReplacesAFileKeepingItsPermissions) {
    const std::string path = dir.file("log.txt");
    writeBytes(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    lines.add("new");
    saveLines(lines, path);
    EXPECT_EQ(readBytes(path), "new\r\n");
    EXPECT_EQ(modeOf(path), 0604u);

    const mode_t previous = ::umask(027);
    saveLines(lines, dir.file("fresh.txt"));
    ::umask(previous);
    EXPECT_EQ(modeOf(dir.file("fresh.txt")), 0640u);
}

TEST_F(SaveLines, WritesThroughASymbolicLink) {
    fs::create_directory(dir.path() / "real");
    writeBytes(dir.file("real/log.txt"), "old");
    fs::create_symlink("real/log.txt", dir.path() / "relative");
    fs::create_symlink(dir.path() / "relative", dir.path() / "chain");
    fs::create_symlink("real/not-yet.txt", dir.path() / "dangling");
    lines.add("through");

    saveLines(lines, dir.file("chain"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "chain"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "relative"));
    EXPECT_EQ(readBytes(dir.file("real/log.txt")), "through\r\n");

    saveLines(lines, dir.file("dangling"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
    EXPECT_EQ(readBytes(dir.file("real/not-yet.txt")), "through\r\n");

    fs::create_symlink("loop-b", dir.path() / "loop-a");
    fs::create_symlink("loop-a", dir.path() / "loop-b");
    EXPECT_EQ(saveError(lines, dir.file("loop-a")), "Cannot create file \"" + dir.file("loop-a") +
                                                        "\". Too many levels of symbolic links");
}

TEST_F(SaveLines, FailuresNameTheFileAndLeaveTheFolderAsItWas) {
    lines.add("x");
    fs::create_directory(dir.path() / "sub");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.file("missing/log.txt"), "No such file or directory"},
        {dir.file("sub"), "Is a directory"},
        {fifo, "Not a regular file"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(saveError(lines, c.path), "Cannot create file \"" + c.path + "\". " + c.reason);
        EXPECT_EQ(entries(), (std::vector<std::string>{"fifo", "sub"}));
        EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
    }
}

TEST_F(SaveLines, AWriteThatFailsMidwayKeepsTheOldFile) {
    const std::string path = dir.file("log.txt");
    writeBytes(path, "old content\r\n");
    for (int i = 0; i < 10000; ++i) lines.add("a line that does not fit");

    // Limit the file size the process may write, so the write fails with EFBIG.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = saveError(lines, path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(error, "Cannot create file \"" + path + "\". File too large");
    EXPECT_EQ(readBytes(path), "old content\r\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"log.txt"});
}

TEST_F(SaveLines, AFolderWithoutWriteAccessKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string path = dir.file("log.txt");
    writeBytes(path, "old");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    lines.add("new");
    EXPECT_EQ(saveError(lines, path), "Cannot create file \"" + path + "\". Permission denied");
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(readBytes(path), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"log.txt"});
}

TEST_F(SaveLines, AWriteProtectedFileIsNotReplaced) {
    const std::string path = dir.file("log.txt");
    writeBytes(path, "kept");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    lines.add("new");
    EXPECT_EQ(saveError(lines, path), "Cannot create file \"" + path + "\". Permission denied");
    EXPECT_EQ(readBytes(path), "kept");
    EXPECT_EQ(modeOf(path), 0444u);
    EXPECT_EQ(entries(), std::vector<std::string>{"log.txt"});
}

TEST_F(SaveLines, AFileWithMoreNamesIsWrittenInPlaceSoEveryNameSeesTheNewText) {
    const std::string path = dir.file("log.txt");
    const std::string other = dir.file("other-name.txt");
    writeBytes(path, std::string(100000, 'o'));  // longer than the new text: the rest goes
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    lines.add("new");
    lines.add("text");
    saveLines(lines, path);
    EXPECT_EQ(readBytes(path), "new\r\ntext\r\n");
    EXPECT_EQ(readBytes(other), "new\r\ntext\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"log.txt", "other-name.txt"}));
}

TEST_F(SaveLines, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const std::string path = dir.file("log.txt");
    writeBytes(path, "theirs");
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    ASSERT_EQ(::chown(path.c_str(), kUser, kGroup), 0);
    lines.add("new");
    saveLines(lines, path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(readBytes(path), "new\r\n");
}

// A killed save leaves its temporary file behind; the next save into the folder removes it, but
// not one that a live save holds (locked), a fresh one, or a file of another form.
TEST_F(SaveLines, RemovesTheTemporaryFilesOfKilledSaves) {
    const struct {
        const char* name;
        bool old;
        bool locked;
        bool removed;
    } cases[] = {
        {".log.txt.abcdefgh.tmp", true, false, true},
        {".other.txt.zz012345.tmp", true, false, true},
        {".log.txt.qwertyui.tmp", true, true, false},
        {".log.txt.asdfghjk.tmp", false, false, false},
        {".log.txt.ABCDEFGH.tmp", true, false, false},
        {".notes.tmp", true, false, false},
    };
    std::vector<int> locks;
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        writeBytes(path, std::string(65536, 'x'));
        if (c.old) {
            const struct timespec times[2] = {{::time(nullptr) - 3600, 0},
                                              {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        if (c.locked) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
    }
    lines.add("new");
    saveLines(lines, dir.file("log.txt"));
    for (int fd : locks) ::close(fd);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    EXPECT_EQ(readBytes(dir.file("log.txt")), "new\r\n");
}

TEST_F(SaveLines, ANameJustShortOfTheSystemsLimitSaves) {
    const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 16);
    for (const long length : {nameMax - 1, nameMax}) {
        SCOPED_TRACE(length);
        const std::string path = dir.file(std::string(static_cast<std::size_t>(length), 'n'));
        lines.clear();
        lines.add("long name");
        saveLines(lines, path);
        EXPECT_EQ(readBytes(path), "long name\r\n");
        fs::remove(path);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

}  // namespace
}  // namespace vadrel::files
