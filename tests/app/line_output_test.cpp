// SPDX-License-Identifier: GPL-3.0-or-later
// Lines onto a stream whose reader may stall or go away: the writer never waits on it.
#include "app/line_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

namespace vadrel::app {
namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        if (write >= 0) ::close(write);
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    // Writes until the pipe is full, as a reader that stopped reading leaves it.
    void fill() {
        const int flags = ::fcntl(write, F_GETFL);
        ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, '-');
        while (::write(write, block.data(), block.size()) > 0) {
        }
        ::fcntl(write, F_SETFL, flags);
    }
    // Everything until the writing end is closed.
    std::string drain() {
        std::string text;
        char buffer[65536];
        for (ssize_t got; (got = ::read(read, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }
};

// A reader that does not read: adding never waits, the lines that do not fit are dropped, and
// once the reader reads again it gets every kept line in order and one notice with the number.
TEST(LineOutput, AStalledReaderCostsLinesNotWaitsAndTheDropIsSaidOnce) {
    Pipe out, notices;
    constexpr int kLines = 20000;
    std::string received;
    uint64_t dropped = 0;
    {
        out.fill();
        LineOutput output(out.write, "Standardausgabe", notices.write, 4096);
        // Far more than the pipe and the buffer hold; a blocking add would hang here.
        const auto before = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i) output.add(std::to_string(i));
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
        std::thread reader([&] {
            received = out.drain();
            received.erase(0, received.find_first_not_of('-'));
        });
        output.finish(std::chrono::seconds(20));
        dropped = output.dropped();
        ::close(out.write);
        out.write = -1;
        reader.join();
    }
    ::close(notices.write);
    notices.write = -1;
    const std::string said = notices.drain();

    EXPECT_GT(dropped, 0u);
    // Whole lines, rising, each once.
    int last = -1;
    std::size_t count = 0;
    for (std::size_t at = 0, lf; (lf = received.find('\n', at)) != std::string::npos; at = lf + 1) {
        const int value = std::stoi(received.substr(at, lf - at));
        EXPECT_GT(value, last);
        last = value;
        ++count;
    }
    EXPECT_EQ(count + dropped, static_cast<std::size_t>(kLines));
    const std::regex notice(
        "Die Standardausgabe wurde nicht gelesen: (\\d+) Zeilen des "
        "Protokolls sind dort verworfen \\(die Aufzeichnung hat jede "
        "Zählung\\)\\.\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(said, m, notice)) << said;
    EXPECT_EQ(std::stoull(m[1]), dropped);
}

// A reader that went away ("| head -3"): said once, later lines are taken and dropped quietly.
TEST(LineOutput, AClosedStreamIsSaidOnceAndTakesNoMoreLines) {
    ::signal(SIGPIPE, SIG_IGN);
    Pipe out, notices;
    out.closeRead();
    {
        LineOutput output(out.write, "Standardausgabe", notices.write);
        for (int i = 0; i < 100; ++i) {
            output.add("line");
            if (i == 10)
                while (!output.closed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        output.finish(std::chrono::seconds(20));
        EXPECT_TRUE(output.closed());
    }
    ::close(notices.write);
    notices.write = -1;
    EXPECT_EQ(notices.drain(),
              "Die Standardausgabe ist geschlossen (Broken pipe): keine Protokollzeilen mehr "
              "dorthin; Messung und Aufzeichnung laufen weiter.\n");
}

// At the end a reader that never reads again holds up the end only for the drain time: the
// blocked write is interrupted and the thread joined.
TEST(LineOutput, TheEndDoesNotWaitForAReaderThatNeverReads) {
    Pipe out;
    LineOutput output(out.write, "Standardausgabe", -1, std::size_t{1} << 20);
    const std::string line(1000, 'x');
    for (int i = 0; i < 500; ++i) output.add(line);  // more than the pipe holds
    const auto before = std::chrono::steady_clock::now();
    output.finish(std::chrono::milliseconds(100));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vadrel::app
