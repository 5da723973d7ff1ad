// Interoperability with an independent OSC implementation: liblo's command-line tools.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/osc/ask.h"
#include "app/osc/codec.h"
#include "testing/udp.h"

namespace fretverra::osc {
namespace {

using verra::testing::Udp;
// start, finish and have forward to the shared helpers in verra::testing under shorter names.
pid_t start(const std::vector<std::string>& args, int out_fd = -1) {
  return verra::testing::start_program(args, out_fd);
}
int finish(pid_t pid) { return verra::testing::finish_program(pid); }
bool have(const char* tool) { return verra::testing::have_program(tool); }

// Each case runs oscsend against a loopback socket, so the bytes come from liblo rather than from
// encode, and are then decoded and passed to ask. The test is skipped when the tool is absent.
TEST(OscLiblo, OscsendMessagesDecodeToRequests) {
  if (!have("oscsend")) GTEST_SKIP() << "liblo-tools (oscsend) is not installed";
  Udp us;
  ASSERT_GT(us.port, 0);
  struct Case {
    std::vector<std::string> message;  // address, types, values
    Ask want;
  };
  // The "fd" row gives 61 and 100 because the double 99.5 narrows to a float and rounds half away.
  // In "hT", 5000000000 saturates to the int32 maximum and clamps to key 127, while T decodes to
  // Other and ends the numbers, so the channel is 0. The strum drops key 200, and channels skips
  // the Other that N gives.
  const Case cases[] = {
      {{"/kv/note_on", "iii", "60", "100", "2"}, Ask{Ask::Midi{1, 0x90, 60, 100}}},
      {{"/kv/note_on", "fd", "60.5", "99.5"}, Ask{Ask::Midi{0, 0x90, 61, 100}}},
      {{"/kv/note_off", "hT", "5000000000"}, Ask{Ask::Midi{0, 0x80, 127, 0}}},
      {{"/kv/note_art", "iiisif", "60", "100", "1", "slide", "64", "0.25"},
       Ask{Ask::Events{{EventKind::NoteArt(60, 64, 5, 250), EventKind::NoteOn(60, 100)}, 0}}},
      {{"/kv/strum", "iiiiiii", "1", "1", "90", "5", "64", "60", "200"},
       Ask{Ask::Strum{{60, 64}, true, 0, 90, 2}}},
      {{"/kv/space", "S", "Jazz Club"}, Ask{Ask::Space{"Jazz Club"}}},
      {{"/kv/channels", "iNf", "1", "2.5"}, Ask{Ask::Channels{{1, 3}}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(us.port)};
    argv.insert(argv.end(), c.message.begin(), c.message.end());
    const pid_t pid = start(argv);
    ASSERT_GT(pid, 0);
    // oscsend must exit 0 before the packet is read; receive waits up to 3000 ms, and an empty
    // packet fails the case.
    EXPECT_EQ(finish(pid), 0) << c.message[0];
    const auto packet = us.receive(3000);
    ASSERT_FALSE(packet.empty()) << c.message[0];
    std::vector<Message> out;
    element(packet, std::nullopt, out, 0);
    ASSERT_EQ(out.size(), 1u) << c.message[0];
    EXPECT_EQ(out[0].address, c.message[0]);
    EXPECT_EQ(ask(out[0]), c.want) << c.message[0];
  }
}

// Reads one line from `fd` within `ms` milliseconds; empty when none came.
std::string read_line(int fd, std::string& pending, int ms) {
  // The deadline is fixed once, so the repeated polls share one budget. Lines come from pending
  // first, so bytes after a newline read in one chunk wait for the next call. A timeout, poll
  // failure, end of file or read error returns empty, and a partial line stays in pending.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const auto nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// The part of an oscdump line after its time tag, without trailing blanks.
std::string body(const std::string& line) {
  // With no space, find returns npos, and npos + 1 wraps to 0, so the whole line is kept.
  std::string b = line.substr(line.find(' ') + 1);
  while (!b.empty() && b.back() == ' ') b.pop_back();
  return b;
}

TEST(OscLiblo, OscdumpPrintsWhatWeEncode) {
  if (!have("oscdump")) GTEST_SKIP() << "liblo-tools (oscdump) is not installed";
  uint16_t port;
  {
    // The Udp closes at the end of the block, freeing the port so oscdump can bind it.
    Udp probe;  // a port that was free a moment ago
    port = probe.port;
  }
  int fds[2];
  // O_CLOEXEC keeps the pipe ends out of programs started later. The parent closes its write end
  // so that reads see end of file once oscdump exits.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t dump = start({"oscdump", "-L", std::to_string(port)}, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(dump, 0);
  Udp us;
  std::string pending;
  // Until oscdump listens, datagrams are lost: send a probe until it shows up.
  const auto ready = encode("/kv/ready", {});
  std::string line;
  const auto up_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A probe goes out every 50 ms of waiting, for up to 60 s, and the first line printed must be a
  // probe.
  while (line.empty() && std::chrono::steady_clock::now() < up_by) {
    us.send_to(port, ready);
    line = read_line(fds[0], pending, 50);
  }
  ASSERT_EQ(body(line), "/kv/ready");
  // The next line printed that is not a probe sent meanwhile.
  const auto next_body = [&] {
    std::string b;
    // Several probes may be sent before oscdump prints the first, so their later lines are skipped
    // here.
    do b = body(read_line(fds[0], pending, 60000));
    while (b == "/kv/ready");
    return b;
  };

  // Other is not encoded, so oscdump sees five arguments typed "isfis" and prints the float as
  // 0.500000.
  const std::vector<Arg> pong = {Arg::Int(19), Arg::Str("LowVerra"), Arg::Float(0.5f),
                                 Arg::Other(), Arg::Int(-7),         Arg::Str("héllo wörld")};
  us.send_to(port, encode("/kv/pong", pong));
  EXPECT_EQ(next_body(), "/kv/pong isfis 19 \"LowVerra\" 0.500000 -7 \"héllo wörld\"");
  us.send_to(port, encode("/kv/stop", {}));
  EXPECT_EQ(body(read_line(fds[0], pending, 60000)), "/kv/stop");

  ::kill(dump, SIGTERM);
  ::waitpid(dump, nullptr, 0);
  ::close(fds[0]);
}

}  // namespace
}  // namespace fretverra::osc
