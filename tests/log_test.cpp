// The renderer's message log and the console it echoes to (core/log.h): a
// progress line that log lines never run into, whole lines from many
// threads, and each level's prefix on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testFiles.h"
#include "core/log.h"

namespace {

// All that was written into the temporary file `f`, from its start.
std::string written(std::FILE* f) {
    std::rewind(f);
    return tqtest::readAll(f);
}

// A line written while the progress line shows clears it first; the next
// update brings the progress line back.
TEST(Console, LinesNeverRunIntoTheProgressLine) {
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    tqhost::Console console(f);
    console.line("before");
    console.progress("rendering  10%");
    console.line("warning: from a shader");
    console.progress("rendering  20%");
    console.progress("rendering  30%");
    console.endProgress("rendering 100%");
    console.line("after");
    std::string out = written(f);
    std::fclose(f);
    EXPECT_EQ("before\n\rrendering  10%\r\033[Kwarning: from a shader\n\rrendering  20%\rrendering  30%\r"
              "rendering 100%\nafter\n",
              out);
}

// Shader log lines from render threads while the progress line updates: each
// line comes out whole, at the start of a terminal line.
TEST(ConsoleConcurrency, LinesFromManyThreadsStayWhole) {
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    {
        tqhost::Console console(f);
        std::vector<std::thread> threads;
        threads.emplace_back([&console] {
            for (int i = 0; i < 200; ++i) console.progress("rendering " + std::to_string(i / 2) + "%");
        });
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&console, t] {
                for (int i = 0; i < 100; ++i) console.line("thread " + std::to_string(t) + " line " + std::to_string(i));
            });
        for (std::thread& t : threads) t.join();
    }
    std::string out = written(f);
    std::fclose(f);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 100; ++i) {
            std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
            size_t at = out.find(line);
            ASSERT_NE(std::string::npos, at) << line;
            // After a whole line, or after the progress line was cleared.
            EXPECT_TRUE(at == 0 || out[at - 1] == '\n' || out.compare(at - 4, 4, "\r\033[K") == 0) << line;
        }
}

// With its echo on, the log writes each line to standard error, once, with
// its level's prefix and one newline; quiet, it leaves out the information
// lines; with it off, only the log keeps them.
TEST(Log, EchoesEachLineToStandardErrorWithItsLevel) {
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ::dup2(::fileno(f), 2);
    tqhost::Log log;
    log.write(tqhost::Level::Info, "quiet\n");
    log.setEcho(true);
    log.write(tqhost::Level::Info, "shader - init begin\n");
    log.write(tqhost::Level::Warning, "no lens");
    log.write(tqhost::Level::Fatal, "out of memory\n");
    log.write(tqhost::Level::Host, "a shader threw\n");
    log.setEcho(true, 0);  // quiet: no information lines
    log.write(tqhost::Level::Info, "hidden\n");
    log.write(tqhost::Level::Warning, "shown\n");
    log.setEcho(false);
    log.write(tqhost::Level::Warning, "quiet again\n");
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string out = written(f);
    std::fclose(f);
    EXPECT_EQ("shader - init begin\nwarning: no lens\nfatal: out of memory\nhost: a shader threw\nwarning: shown\n", out);
    EXPECT_EQ((std::vector<std::string>{"quiet\n", "shader - init begin\n", "hidden\n"}), log.texts(tqhost::Level::Info));
    EXPECT_EQ((std::vector<std::string>{"no lens", "shown\n", "quiet again\n"}), log.texts(tqhost::Level::Warning));
    EXPECT_EQ(1u, log.count(tqhost::Level::Fatal));
    EXPECT_EQ(1u, log.count(tqhost::Level::Host));
    log.clear();
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
