// Feeds arbitrary bytes to serve's reading of its input: the line reader
// over a pipe-like descriptor, then every line to the request reader under
// a fixed configuration. The first two bytes pick the reader's chunk size
// and line limit, so lines end on and across chunk edges.
// Invariants: the line reader gives exactly the lines of an independent
// split (a line over the limit as skipped, nothing kept of it); every
// reply, including that to a line over the limit, is a JSON object with
// exactly one of "answer", "match" and "error", and echoes the "id" of a
// line that is an object holding one; no exception escapes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_request.h"
#include "tool_text.h"

namespace {

using vraxeg::tool::Json;
using vraxeg::tool::LineReader;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

const vraxeg::server::ServerConfig& Config() {
  static const vraxeg::server::ServerConfig config = [] {
    vraxeg::server::ServerConfig c;
    c.appKeys = {{"21646297", "secret-0"}, {"23015764", "secret-1"}};
    c.publicKey = std::string("\x00\x30\x0d\x02\x06\x01\x00\x01\x02\x03\x01\x00\x01", 13);
    return c;
  }();
  return config;
}

// The lines of input as serve reads them: split at line feeds, a last line
// without one still a line.
std::vector<std::string> Lines(const std::string& input) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < input.size()) {
    const size_t end = input.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(input.substr(start));
      break;
    }
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void CheckReply(const std::string& reply, const Json* request) {
  Json parsed;
  try {
    parsed = Json::parse(reply);
  } catch (const Json::exception&) {
    Check(false, "a reply is JSON");
  }
  Check(parsed.is_object(), "a reply is an object");
  const int kinds = static_cast<int>(parsed.contains("answer")) +
                    static_cast<int>(parsed.contains("match")) +
                    static_cast<int>(parsed.contains("error"));
  Check(kinds == 1, "a reply holds one of answer, match and error");
  const bool hasId = request != nullptr && request->is_object() && request->contains("id");
  Check(parsed.contains("id") == hasId, "the id is echoed when there is one");
  if (hasId) Check(parsed["id"] == (*request)["id"], "the id is echoed as it came");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  const size_t chunk = 1 + data[0] % 32;
  const size_t maxLine = 8 * static_cast<size_t>(data[1]);
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  const int fd = memfd_create("serve_request", 0);
  Check(fd >= 0, "memfd");
  Check(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write");
  Check(lseek(fd, 0, SEEK_SET) == 0, "seek");

  LineReader reader(fd, maxLine, chunk);
  std::string line;
  for (const std::string& expected : Lines(input)) {
    const LineReader::Status status = reader.Next(&line);
    if (expected.size() > maxLine) {
      Check(status == LineReader::Status::kTooLong && line.empty(), "a long line is skipped");
      CheckReply(vraxeg::tool::TooLongReply(maxLine), nullptr);
      continue;
    }
    Check(status == LineReader::Status::kLine && line == expected, "a line as split");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Json request;
    try {
      request = Json::parse(line);
    } catch (const Json::exception&) {
      request = Json();
    }
    CheckReply(vraxeg::tool::ServeReply(Config(), line), &request);
  }
  Check(reader.Next(&line) == LineReader::Status::kEnd, "the input ends after its lines");
  close(fd);
  return 0;
}
