#include "vraxeg/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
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
  ASSERT_NE(_D_E_VIdy_1t_nFo_(), nullptr);
  _D_E_VIdy_1u_nFo_();
  EXPECT_EQ(LogText(), "earlier\n" + kBanner + "\n");
}

TEST_F(LoggerTest, MissingDirectoryFailsAndIsRetried) {
  const std::string missing = dir_.File("later");
  ASSERT_EQ(setenv("EXTERNAL_STORAGE", missing.c_str(), 1), 0);
  EXPECT_EQ(_D_E_VIdy_1t_nFo_(), nullptr);
  ASSERT_TRUE(std::filesystem::create_directory(missing));
  Logger* logger = _D_E_VIdy_1t_nFo_();
  ASSERT_NE(logger, nullptr);
  logger->debugText("now");
  std::ifstream in(missing + "/LogFile");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, kBanner + "\nDebug:    |now\n");
}

// Writers keep logging while another thread closes and reopens the Logger:
// no write may touch a freed Logger (the sanitizer build catches that) and
// no line may be lost. Lines of different threads may interleave at the
// level of their pieces, so the check is on the pieces.
TEST_F(LoggerTest, CloseWaitsForRunningWritesAndLosesNoLine) {
  constexpr int kWriters = 6;
  constexpr int kLines = 1500;
  constexpr int kCloses = 50;
  ASSERT_NE(_D_E_VIdy_1t_nFo_(), nullptr);

  std::atomic<int> writersDone{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([t, &writersDone] {
      char message[32];
      for (int i = 0; i < kLines; ++i) {
        Logger* logger = _D_E_VIdy_1t_nFo_();
        ASSERT_NE(logger, nullptr);
        if (i % 2 == 0) {
          std::snprintf(message, sizeof(message), "t%02d-%06d", t, i);
          logger->infoText(message);
        } else {
          logger->infoFormat("t%02d-%06d", t, i);
        }
      }
      ++writersDone;
    });
  }
  int closes = 0;
  while (closes < kCloses || writersDone.load() < kWriters) {
    _D_E_VIdy_1u_nFo_();
    ++closes;
    ASSERT_NE(_D_E_VIdy_1t_nFo_(), nullptr);
    std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  _D_E_VIdy_1u_nFo_();

  std::string text = LogText();
  std::set<std::string> seen;
  size_t pieces = 0;
  const std::regex line(R"(Info:     \|t\d\d-\d{6})");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    seen.insert(it->str());
    ++pieces;
  }
  EXPECT_EQ(pieces, static_cast<size_t>(kWriters * kLines));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
  size_t banners = 0;
  for (size_t at = text.find(kBanner); at != std::string::npos; at = text.find(kBanner, at + 1)) {
    ++banners;
  }
  EXPECT_EQ(banners, static_cast<size_t>(closes + 1));
  // Nothing else but line feeds, one per line and banner.
  const std::string rest = std::regex_replace(std::regex_replace(text, line, ""),
                                              std::regex(R"(\*{19}==\*{3}==\*{22})"), "");
  EXPECT_EQ(rest, std::string(kWriters * kLines + banners, '\n'));
}

}  // namespace
}  // namespace vraxeg
