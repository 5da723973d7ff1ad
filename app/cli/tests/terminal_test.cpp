#include "app/cli/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/term_input.h"

namespace fretverra::term {
namespace {

using namespace std::chrono_literals;

Key k(Code c) { return Key{c}; }
Key ch(char32_t c, bool ctrl = false, bool alt = false) {
  Key key{Code::Char, c};
  key.ctrl = ctrl;
  key.alt = alt;
  return key;
}
Key mods(Code c, bool shift, bool alt, bool ctrl) {
  Key key{c};
  key.shift = shift;
  key.alt = alt;
  key.ctrl = ctrl;
  return key;
}
Mouse mouse(MouseKind kind, Button b, uint16_t col, uint16_t row) {
  Mouse m;
  m.kind = kind;
  m.button = b;
  m.column = col;
  m.row = row;
  return m;
}

std::vector<Event> decode(const std::string& bytes, bool flush) {
  Decoder d;
  std::vector<Event> out;
  d.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out);
  if (flush) d.flush(out);
  return out;
}

TEST(KeyDecoder, ByteStrings) {
  Mouse ctrl_click = mouse(MouseKind::Down, Button::Left, 0, 0);
  ctrl_click.ctrl = true;
  struct Case {
    std::string bytes;
    std::vector<Event> events;
  };
  const std::vector<Case> cases{
      {"\x03", {ch(U'c', true)}},
      {"q\r\n\t\x7f", {ch(U'q'), k(Code::Enter), k(Code::Enter), k(Code::Tab), k(Code::Backspace)}},
      {"\x1b[Z", {mods(Code::BackTab, true, false, false)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {k(Code::Up), k(Code::Down), k(Code::Right), k(Code::Left)}},
      {"\x1bOA\x1bOH\x1bOF", {k(Code::Up), k(Code::Home), k(Code::End)}},
      {"\x1b[H\x1b[1~\x1b[7~\x1b[F\x1b[4~",
       {k(Code::Home), k(Code::Home), k(Code::Home), k(Code::End), k(Code::End)}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
       {k(Code::PageUp), k(Code::PageDown), k(Code::Insert), k(Code::Delete)}},
      {"\x1b[1;5C\x1b[1;2A",
       {mods(Code::Right, false, false, true), mods(Code::Up, true, false, false)}},
      {"\x1bx", {ch(U'x', false, true)}},
      {"\xc3\xa9\xe2\x82\xac", {ch(U'\u00e9'), ch(U'\u20ac')}},
      {"\x1b[<0;10;5M", {mouse(MouseKind::Down, Button::Left, 9, 4)}},
      {"\x1b[<32;11;5M", {mouse(MouseKind::Drag, Button::Left, 10, 4)}},
      {"\x1b[<0;11;6m", {mouse(MouseKind::Up, Button::Left, 10, 5)}},
      {"\x1b[<2;1;1M", {mouse(MouseKind::Down, Button::Right, 0, 0)}},
      {"\x1b[<35;3;4M", {mouse(MouseKind::Moved, Button::None, 2, 3)}},
      {"\x1b[<64;3;4M\x1b[<65;3;4M",
       {mouse(MouseKind::ScrollUp, Button::None, 2, 3),
        mouse(MouseKind::ScrollDown, Button::None, 2, 3)}},
      {"\x1b[<16;1;1M", {ctrl_click}},
      // What means no key is dropped; what follows it still counts.
      {"\x1b[99~a\x1b[<0;0;0Mb\x1b[\x01", {ch(U'a'), ch(U'b'), ch(U'a', true)}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, false), c.events) << c.bytes;
}

// A lone Esc waits for more bytes and counts as the Esc key only on a flush; the same byte
// followed by the rest of a sequence, even in a later read, is the sequence's key.
TEST(KeyDecoder, LoneEscAgainstSequences) {
  EXPECT_TRUE(decode("\x1b", false).empty());
  EXPECT_EQ(decode("\x1b", true), std::vector<Event>{k(Code::Esc)});
  EXPECT_EQ(decode("\x1b[", true), std::vector<Event>({k(Code::Esc), ch(U'[')}));
  EXPECT_EQ(decode("\x1b\x1b", true), std::vector<Event>({k(Code::Esc), k(Code::Esc)}));

  Decoder d;
  std::vector<Event> out;
  const uint8_t esc[] = {0x1b};
  const uint8_t rest[] = {'[', 'B'};
  d.feed(esc, out);
  EXPECT_TRUE(d.holding());
  d.feed(rest, out);
  EXPECT_EQ(out, std::vector<Event>{k(Code::Down)});
  EXPECT_FALSE(d.holding());

  // A character split across reads, and a cut one on a flush.
  out.clear();
  const uint8_t half[] = {0xe2, 0x82};
  const uint8_t end[] = {0xac};
  d.feed(half, out);
  EXPECT_TRUE(out.empty());
  d.feed(end, out);
  EXPECT_EQ(out, std::vector<Event>{ch(U'\u20ac')});
  out.clear();
  d.feed(half, out);
  d.flush(out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(d.holding());
}

// A pseudo-terminal in canonical mode, as a shell leaves it.
struct Pty {
  int master = -1;
  int slave = -1;
  termios before{};
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    tcgetattr(slave, &before);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  bool same_as_before() const {
    termios now{};
    if (tcgetattr(slave, &now) != 0) return false;
    return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_lflag == before.c_lflag && now.c_cflag == before.c_cflag;
  }
  void type(const std::string& bytes) const { (void)!write(master, bytes.data(), bytes.size()); }
};

TEST(RawMode, KeysResizesAndRestore) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  {
    auto raw = RawMode::enter(pty.slave);
    ASSERT_TRUE(raw) << raw.error();
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_FALSE(RawMode::enter(pty.slave));  // one at a time

    auto none = (*raw)->poll(10ms);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    pty.type("\x03");  // Ctrl+C is a key here, not a signal
    auto c = (*raw)->poll(30s);
    ASSERT_TRUE(c && c->has_value());
    EXPECT_EQ(**c, Event{ch(U'c', true)});

    pty.type("\x1b");  // a lone Esc comes after the short wait
    auto esc = (*raw)->poll(30s);
    ASSERT_TRUE(esc && esc->has_value());
    EXPECT_EQ(**esc, Event{k(Code::Esc)});

    winsize ws{};
    ws.ws_col = 91;
    ws.ws_row = 33;
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &ws), 0);
    raise(SIGWINCH);
    auto resized = (*raw)->poll(30s);
    ASSERT_TRUE(resized && resized->has_value());
    EXPECT_EQ(**resized, Event(Resize{91, 33}));

    EXPECT_TRUE((*raw)->restore());
    EXPECT_TRUE(pty.same_as_before());
  }
  EXPECT_TRUE(pty.same_as_before());
  EXPECT_FALSE(RawMode::enter(-1));
  Pty other;
  // A file that is not a terminal is refused with the system's text.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  auto not_tty = RawMode::enter(pipe_fds[0]);
  ASSERT_FALSE(not_tty);
  EXPECT_EQ(not_tty.error(), "Inappropriate ioctl for device");
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Every way out of a process in raw mode puts the terminal's mode back: a return, std::exit, the
// ending signals, a crash and std::terminate.
TEST(RawMode, RestoredOnEveryWayOut) {
  enum Way { Return, Exit, Term, Hup, Int, Segv, Abort, Terminate };
  for (Way way : {Return, Exit, Term, Hup, Int, Segv, Abort, Terminate}) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto raw = RawMode::enter(pty.slave);
      if (!raw) _exit(3);
      (*raw)->leave_with("\x1b[?25h");
      switch (way) {
        case Return: raw->reset(); _exit(0);
        case Exit: std::exit(0);
        case Term: raise(SIGTERM); break;
        case Hup: raise(SIGHUP); break;
        case Int: raise(SIGINT); break;
        case Segv: raise(SIGSEGV); break;
        case Abort: std::abort();
        case Terminate: std::terminate();
      }
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (way == Return || way == Exit) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << way;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status)) << way << " " << status;
    }
    EXPECT_TRUE(pty.same_as_before()) << way;
    if (way != Return && way != Exit) {
      // The leave text went out before the mode was put back.
      char got[16] = {};
      const ssize_t n = read(pty.master, got, sizeof got);
      EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "\x1b[?25h") << way;
    }
  }
}

}  // namespace
}  // namespace fretverra::term
