/*
 * Drives the Logger through its open and close calls and compares the log file's whole text with
 * the exact lines expected. The open call hands out one shared Logger and writes a banner when it
 * creates one; after a close, the next open, or a write through an older pointer, starts another
 * on the same file. This state belongs to the process, so the fixture closes it around each test.
 * The last test does the same from many threads, then checks the file line by line.
 */
#include "vraxeg/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "support/test_support.h"

namespace vraxeg {
namespace {

const std::string kBanner = "*******************==***==**********************";

// Points EXTERNAL_STORAGE at a fresh directory and starts without a Logger.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(setenv("EXTERNAL_STORAGE", dir_.path().c_str(), 1), 0);
    // Drops a Logger left open by earlier code. The open call would otherwise hand it out again,
    // still tied to the file it had opened before the variable changed.
    _D_E_VIdy_1u_nFo_();
  }
  void TearDown() override {
    _D_E_VIdy_1u_nFo_();
    unsetenv("EXTERNAL_STORAGE");
  }

  std::string LogPath() const { return dir_.File("LogFile"); }
  std::string LogText() const { return test::ReadFile(LogPath()); }

  test::TempDir dir_;
};

TEST_F(LoggerTest, OneBannerPerOpenAndANewOneAfterClose) {
  Logger* first = _D_E_VIdy_1t_nFo_();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(_D_E_VIdy_1t_nFo_(), first);
  _D_E_VIdy_1u_nFo_();
  EXPECT_EQ(LogText(), kBanner + "\n");

  Logger* second = _D_E_VIdy_1t_nFo_();
  ASSERT_NE(second, nullptr);
  second->infoText("abc");
  EXPECT_EQ(LogText(), kBanner + "\n" + kBanner + "\nInfo:     |abc\n");
  _D_E_VIdy_1u_nFo_();
  _D_E_VIdy_1u_nFo_();  // closing without a Logger is harmless
  EXPECT_EQ(LogText(), kBanner + "\n" + kBanner + "\nInfo:     |abc\n");

  // A pointer fetched before the close still works: it opens a new Logger.
  first->warnText("late");
  EXPECT_EQ(LogText(),
            kBanner + "\n" + kBanner + "\nInfo:     |abc\n" + kBanner + "\nWarn:     |late\n");
}

TEST_F(LoggerTest, EveryMemberWritesItsLine) {
  Logger* logger = _D_E_VIdy_1t_nFo_();
  ASSERT_NE(logger, nullptr);
  logger->errorText("e");
  logger->warnText("w");
  logger->infoText("i");
  logger->debugText("d");
  logger->verboseText("v");
  logger->errorFormat("%s-%d", "E", 1);
  logger->warnFormat("%s-%d", "W", 2);
  logger->infoFormat("%s-%d", "I", 3);
  logger->debugFormat("%s-%d", "D", 4);
  logger->verboseFormat("%s-%d", "V", 5);
  logger->infoText("");
  EXPECT_EQ(LogText(), kBanner + "\n" +
                           "Error:    |e\n"
                           "Warn:     |w\n"
                           "Info:     |i\n"
                           "Debug:    |d\n"
                           "Verbose:  |v\n"
                           "Error:    |E-1\n"
                           "Warn:     |W-2\n"
                           "Info:     |I-3\n"
                           "Debug:    |D-4\n"
                           "Verbose:  |V-5\n"
                           "Info:     |\n");
}

TEST_F(LoggerTest, FormattedMessagesAreCutAt511ButTextIsNot) {
  Logger* logger = _D_E_VIdy_1t_nFo_();
  ASSERT_NE(logger, nullptr);
  // 600 is past the limit for formatted messages, so errorFormat keeps 511 characters and loses
  // 89, while infoText writes all 600. The newline still follows the cut text, which keeps the
  // next message on its own line.
  const std::string long600(600, 'x');
  logger->errorFormat("%s", long600.c_str());
  logger->infoText(long600.c_str());
  EXPECT_EQ(LogText(),
            kBanner + "\nError:    |" + std::string(511, 'x') + "\nInfo:     |" + long600 + "\n");
}

TEST_F(LoggerTest, NullMessageWritesNothing) {
  Logger* logger = _D_E_VIdy_1t_nFo_();
  ASSERT_NE(logger, nullptr);
  logger->warnText(nullptr);
  logger->verboseFormat(nullptr);
  _D_E_VIdy_1u_nFo_();
  EXPECT_EQ(LogText(), kBanner + "\n");
}

TEST_F(LoggerTest, ExistingFileIsAppendedTo) {
  { std::ofstream(LogPath()) << "earlier\n"; }
  // The ofstream above is a temporary that closes at the end of its statement, so its line is in
  // the file before the Logger opens it.
  ASSERT_NE(_D_E_VIdy_1t_nFo_(), nullptr);
  _D_E_VIdy_1u_nFo_();
  EXPECT_EQ(LogText(), "earlier\n" + kBanner + "\n");
}

TEST_F(LoggerTest, MissingDirectoryFailsAndIsRetried) {
  const std::string missing = dir_.File("later");
  ASSERT_EQ(setenv("EXTERNAL_STORAGE", missing.c_str(), 1), 0);
  // The failed open must not be remembered: with the variable unchanged, the next call has to
  // succeed once the directory exists.
  EXPECT_EQ(_D_E_VIdy_1t_nFo_(), nullptr);
  ASSERT_TRUE(std::filesystem::create_directory(missing));
  Logger* logger = _D_E_VIdy_1t_nFo_();
  ASSERT_NE(logger, nullptr);
  logger->debugText("now");
  std::ifstream in(missing + "/LogFile");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, kBanner + "\nDebug:    |now\n");
}

// Messages of the many-writer test: "t<thread>-<number>-" and a filler
// of the thread's letter whose length varies with the number, so that
// lines of every length meet in the stream's buffer.
std::string NumberedMessage(int thread, int number) {
  char head[32];
  std::snprintf(head, sizeof(head), "t%02d-%06d-", thread, number);
  // The filler has 0 to 299 characters: number 8 gives 296, number 9 gives 333 % 300 = 33. With
  // its 11-character head a message stays within 310, under the 511 limit of the formatted
  // members, so no line is shortened by that cut.
  return head +
         std::string(static_cast<size_t>(number * 37 % 300), static_cast<char>('a' + thread % 26));
}

// 32 writers log numbered messages through every member while another
// thread keeps closing and reopening the Logger. No write may touch a
// freed Logger (the sanitizer builds catch that); read back, every line is
// a banner or exactly one whole message, and every message is there once.
TEST_F(LoggerTest, ManyWritersAndClosesKeepEveryLineWhole) {
  constexpr int kWriters = 32;
  constexpr int kLines = 400;
  constexpr int kMinCloses = 50;
  ASSERT_NE(_D_E_VIdy_1t_nFo_(), nullptr);

  std::atomic<int> writersDone{0};
  std::atomic<int> closes{0};
  std::thread closer([&] {
    while (closes.load() < kMinCloses || writersDone.load() < kWriters) {
      _D_E_VIdy_1u_nFo_();
      ++closes;
      // Reopens unless a writer has already done so, which guarantees that the next close has a
      // Logger to retire. The banner count at the end relies on this.
      ASSERT_NE(_D_E_VIdy_1t_nFo_(), nullptr);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([t, &writersDone] {
      for (int i = 0; i < kLines; ++i) {
        // The closer may retire this Logger before the switch below uses the pointer; the write
        // then has to open a new one.
        Logger* logger = _D_E_VIdy_1t_nFo_();
        EXPECT_NE(logger, nullptr);
        if (logger == nullptr) continue;
        const std::string message = NumberedMessage(t, i);
        // The member depends on i alone, so the check can derive the prefix from the number; the
        // cases follow the order of kPrefixOf.
        switch (i % 4) {
          case 0:
            logger->infoText(message.c_str());
            break;
          case 1:
            logger->warnFormat("%s", message.c_str());
            break;
          case 2:
            logger->errorText(message.c_str());
            break;
          default:
            logger->verboseFormat("%s", message.c_str());
            break;
        }
      }
      ++writersDone;
    });
  }
  for (auto& writer : writers) writer.join();
  closer.join();
  _D_E_VIdy_1u_nFo_();

  const char* const kPrefixOf[] = {"Info:     |", "Warn:     |", "Error:    |", "Verbose:  |"};
  const std::string text = LogText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::vector<int>> seen(kWriters, std::vector<int>(kLines, 0));
  size_t banners = 0;
  size_t bad = 0;
  const std::regex message(R"(t(\d\d)-(\d{6})-.*)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == kBanner) {
      ++banners;
      continue;
    }
    std::smatch m;
    // The prefixes are all 11 characters long. A line no longer than that gets an empty body,
    // which fails the pattern and counts as bad.
    const std::string body = line.size() > 11 ? line.substr(11) : std::string();
    if (std::regex_match(body, m, message)) {
      const int t = std::stoi(m[1]);
      const int i = std::stoi(m[2]);
      // The range checks protect the indexing of seen. Rebuilding the line then compares
      // everything at once: t03-000008- must come with the Info prefix (8 % 4 = 0) and 296 times
      // the letter d.
      if (t < kWriters && i < kLines && line == kPrefixOf[i % 4] + NumberedMessage(t, i)) {
        ++seen[t][i];
        continue;
      }
    }
    if (++bad <= 5) ADD_FAILURE() << "not one whole message: \"" << line << "\"";
  }
  EXPECT_EQ(bad, 0u);
  size_t notOnce = 0;
  for (int t = 0; t < kWriters; ++t) {
    for (int i = 0; i < kLines; ++i) {
      if (seen[t][i] != 1 && ++notOnce <= 5) {
        ADD_FAILURE() << "written " << seen[t][i] << " times: " << NumberedMessage(t, i);
      }
    }
  }
  EXPECT_EQ(notOnce, 0u);
  // One banner for the first open and one for the reopening after each close by the closer; the
  // final close adds none.
  EXPECT_EQ(banners, static_cast<size_t>(closes.load() + 1));
}

}  // namespace
}  // namespace vraxeg
