/*
 * Tests the file and system helpers on Linux: whole-file replacement through temporaries,
 * all-or-nothing commits, bounded reading, private cache folders and files, thread names, the
 * floating-point flush guard, the portable CPU switch and the allocation counter. Each file test
 * works in its own TempDir, whose destructor gives back owner rights and removes everything, so a
 * test that made a folder read-only still cleans up. Results of write_whole, write_file_atomic,
 * open, write, prepare, claim and read_file are error codes, so EXPECT_FALSE means success.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/cpu.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/fpmode.h"
#include "base/threads.h"
#include "testing/alloc_hook.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp fills in the XXXXXX of tmpl in place and creates the folder only for this user.
    char tmpl[] = "/tmp/verra-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are restored on the root and every entry first, or remove_all could not empty a
    // read-only folder; the error_code overloads keep the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& e : fs::recursive_directory_iterator(path, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Reads all bytes; a file that cannot be opened reads as empty.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int part_files(const fs::path& dir) {
  int n = 0;
  // Counts leftover temporaries by their ".part" extension in this one folder only, not below it.
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") ++n;
  return n;
}

TEST(WriteWhole, CreatesFolderReplacesAndLeavesNoTemporary) {
  TempDir t;
  fs::path target = t.path / "a" / "b" / "settings.json";
  // The folders a and b do not exist yet; write_whole creates them.
  EXPECT_FALSE(fretverra::write_whole(target, "{\"version\":1}"));
  EXPECT_EQ(slurp(target), "{\"version\":1}");
  // Empty content still replaces the file, leaving a file of zero bytes.
  EXPECT_FALSE(fretverra::write_whole(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(part_files(target.parent_path()), 0);
}

TEST(WriteWhole, StalePartIsIgnoredAndKept) {
  TempDir t;
  fs::path target = t.path / "settings.json";
  // A temporary with the extension that part_files counts, left as if by an earlier interrupted
  // write.
  fs::path stale = t.path / "settings.json.4711.part";
  std::ofstream(stale) << "half";
  EXPECT_FALSE(fretverra::write_whole(target, "new"));
  EXPECT_EQ(slurp(target), "new");
  // The stale temporary is neither read as the result nor removed.
  EXPECT_EQ(slurp(stale), "half");
}

TEST(WriteWhole, ReadOnlyFolderGivesErrorAndNoPart) {
  if (geteuid() == 0) {
    // root ignores folder permissions; a rename onto a folder fails the same way.
    TempDir t;
    fs::path target = t.path / "settings.json";
    // A non-empty folder in the target's place makes the final rename fail even for root.
    fs::create_directory(target);
    fs::create_directory(target / "inside");
    std::error_code ec = fretverra::write_whole(target, "x");
    EXPECT_TRUE(ec);
    EXPECT_EQ(part_files(t.path), 0);
    return;
  }
  TempDir t;
  fs::path target = t.path / "settings.json";
  std::ofstream(target) << "old";
  // With the folder read and execute only, the old file stays readable but no temporary can be
  // created beside it, so the write fails and "old" survives.
  fs::permissions(t.path, fs::perms::owner_read | fs::perms::owner_exec);
  std::error_code ec = fretverra::write_whole(target, "new");
  EXPECT_TRUE(ec);
  // Rights are given back before reading so the check and the clean-up can run.
  fs::permissions(t.path, fs::perms::owner_all);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(part_files(t.path), 0);
}

TEST(AtomicOutput, CommitReplacesAbandonKeepsOld) {
  TempDir t;
  fs::path target = t.path / "out.wav";
  std::ofstream(target) << "old";
  {
    verra::AtomicOutput out;
    ASSERT_FALSE(out.open(target));
    ASSERT_FALSE(out.write("partial"));
    // The temporary file has no name while it is written (a signal leaves nothing behind).
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 1);
  }  // dropped without commit
  // Leaving scope without commit keeps the old content and leaves no temporary.
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(part_files(t.path), 0);
  EXPECT_FALSE(verra::write_file_atomic(target, "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(part_files(t.path), 0);
  // A folder or a device in the output's place is refused, not replaced.
  fs::create_directory(t.path / "dir.wav");
  // A folder gives is_a_directory and a named pipe gives invalid_argument; neither is replaced,
  // and no temporary is left.
  EXPECT_EQ(verra::write_file_atomic(t.path / "dir.wav", "x"),
            std::make_error_code(std::errc::is_a_directory));
  ASSERT_EQ(mkfifo((t.path / "fifo.wav").c_str(), 0600), 0);
  EXPECT_EQ(verra::write_file_atomic(t.path / "fifo.wav", "x"),
            std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(part_files(t.path), 0);
  // No folder is created for an output.
  EXPECT_TRUE(verra::write_file_atomic(t.path / "missing" / "x.wav", "x"));
}

TEST(AtomicOutput, ClaimNeverTakesAnotherFilesName) {
  TempDir t;
  std::ofstream(t.path / "taken.flac") << "theirs";
  verra::AtomicOutput out;
  ASSERT_FALSE(out.open(t.path / "x.flac"));
  ASSERT_FALSE(out.write("ours"));
  ASSERT_FALSE(out.prepare());
  // claim refuses an existing name with file_exists and leaves that file's content alone.
  EXPECT_EQ(out.claim(t.path / "taken.flac"), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(slurp(t.path / "taken.flac"), "theirs");
  ASSERT_FALSE(out.claim(t.path / "free.flac"));
  EXPECT_EQ(slurp(t.path / "free.flac"), "ours");
  EXPECT_EQ(part_files(t.path), 0);
  // Claimed once, the output has nothing more to name.
  EXPECT_TRUE(out.claim(t.path / "again.flac"));
}

TEST(AtomicOutput, ReplacementKeepsTheOldPermissionBits) {
  TempDir t;
  const fs::path target = t.path / "private.wav";
  std::ofstream(target) << "old";
  // The old file is owner-only; the replacement must keep those bits instead of taking fresh
  // defaults.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_FALSE(verra::write_file_atomic(target, "new"));
  struct stat sb {};
  ASSERT_EQ(::stat(target.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(target), "new");
}

TEST(AtomicOutput, CommitAllIsAllOrNothing) {
  TempDir t;
  const fs::path a = t.path / "a.wav", b = t.path / "b.json", fresh = t.path / "c.json";
  std::ofstream(a) << "old a";
  std::ofstream(b) << "old b";
  {
    // The array puts b last, so a and c would already be in place when b's rename fails;
    // commit_all must undo them.
    verra::AtomicOutput oa, ob, oc;
    ASSERT_FALSE(oa.open(a));
    ASSERT_FALSE(oc.open(fresh));
    ASSERT_FALSE(ob.open(b));
    ASSERT_FALSE(oa.write("new a"));
    ASSERT_FALSE(oc.write("new c"));
    ASSERT_FALSE(ob.write("new b"));
    // The last target turns into a folder with something in it: its rename must fail.
    fs::remove(b);
    fs::create_directories(b / "inside");
    verra::AtomicOutput* const all[] = {&oa, &oc, &ob};
    EXPECT_TRUE(verra::commit_all(all));
  }
  // The failed commit leaves a's old content, no c, and only a and the folder b in the folder: no
  // temporaries.
  EXPECT_EQ(slurp(a), "old a");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 2);

  // Second round with plain targets: both commit and nothing else is left in the folder.
  fs::remove_all(b);
  verra::AtomicOutput oa, ob;
  ASSERT_FALSE(oa.open(a));
  ASSERT_FALSE(ob.open(b));
  ASSERT_FALSE(oa.write("new a"));
  ASSERT_FALSE(ob.write("new b"));
  verra::AtomicOutput* const both[] = {&oa, &ob};
  EXPECT_FALSE(verra::commit_all(both));
  EXPECT_EQ(slurp(a), "new a");
  EXPECT_EQ(slurp(b), "new b");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path), fs::directory_iterator()), 2);
}

TEST(ReadFile, RegularFilesOnlyAndBounded) {
  TempDir t;
  std::string s;
  // A folder is refused with is_a_directory; a limit of 5 below the file's 10 bytes gives
  // file_too_large; a missing file gives an error.
  EXPECT_EQ(verra::read_file(t.path, s), std::make_error_code(std::errc::is_a_directory));
  std::ofstream(t.path / "f") << "0123456789";
  EXPECT_FALSE(verra::read_file(t.path / "f", s));
  EXPECT_EQ(s, "0123456789");
  EXPECT_EQ(verra::read_file(t.path / "f", s, 5), std::make_error_code(std::errc::file_too_large));
  EXPECT_TRUE(verra::read_file(t.path / "none", s));
  // A named pipe with no writer is refused at once instead of blocking.
  ASSERT_EQ(mkfifo((t.path / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(verra::read_file(t.path / "pipe", s),
            std::make_error_code(std::errc::invalid_argument));
}

TEST(CacheFolder, PrivateAndUnderXdgCache) {
  TempDir t;
  // XDG_CACHE_HOME is set only around each call; the folder lands at that root under verrawork and
  // the given name, with mode 0700.
  setenv("XDG_CACHE_HOME", t.path.c_str(), 1);
  auto dir = verra::cache_folder("fretverra-dynamics");
  unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, t.path / "verrawork" / "fretverra-dynamics");
  struct stat sb {};
  ASSERT_EQ(stat(dir->c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  // A folder of ours left open to everyone is made private again before it is used.
  ASSERT_EQ(chmod(dir->c_str(), 0777), 0);
  ASSERT_EQ(chmod((t.path / "verrawork").c_str(), 0777), 0);
  setenv("XDG_CACHE_HOME", t.path.c_str(), 1);
  auto again = verra::cache_folder("fretverra-dynamics");
  unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(again.ok()) << again.error();
  for (const fs::path& p : {*dir, t.path / "verrawork"}) {
    ASSERT_EQ(stat(p.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u) << p;
  }
}

TEST(CacheFolder, OnlyOurOwnPrivateFilesAreRead) {
  TempDir t;
  const fs::path f = t.path / "x.levels";
  std::ofstream(f) << "kept";
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  std::string s;
  EXPECT_FALSE(verra::read_own_file(f, s, 100));
  EXPECT_EQ(s, "kept");
  // Still the caller's file, but group and others may write it, so read_own_file refuses it.
  ASSERT_EQ(chmod(f.c_str(), 0666), 0);  // anyone could have written it
  EXPECT_EQ(verra::read_own_file(f, s, 100), std::make_error_code(std::errc::permission_denied));
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  // Giving a file to another user usually needs privileges; when chown fails, the last check is
  // skipped.
  if (chown(f.c_str(), getuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "no other owner can be given here";
  }
  EXPECT_EQ(verra::read_own_file(f, s, 100), std::make_error_code(std::errc::permission_denied));
}

TEST(Threads, OsNameCutToFifteenBytes) {
  // Names are cut to 15 bytes: "fretverra layer 0" loses " 0".
  EXPECT_EQ(verra::os_thread_name("fretverra layer 0"), "fretverra layer");
  EXPECT_EQ(verra::os_thread_name("short"), "short");
  // Each ä takes 2 bytes; eight would be 16, so the cut keeps seven, 14 bytes, instead of
  // splitting a character.
  EXPECT_EQ(verra::os_thread_name("ääääääää"), "äääääää");  // 14 bytes: no half character
  std::thread th([] {
    verra::name_thread("fretverra layer 2");
    char buf[32];
    // Reads the name back from the system to check that name_thread applied the cut name.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    EXPECT_STREQ(buf, "fretverra layer");
    verra::raise_thread_priority();  // best effort, never fails
  });
  th.join();
}

TEST(FlushGuard, SetsAndRestoresEvenThroughExceptions) {
  // The control register is saved so the test can check it comes back unchanged.
  unsigned before = _mm_getcsr();
  try {
    verra::FlushGuard g;
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    // 1e-310 is subnormal; with the guard's flush bits set, half of it reads as exactly 0.0.
    volatile double tiny = 1e-310;
    volatile double r = tiny * 0.5;
    EXPECT_EQ(r, 0.0);
    // The throw leaves the guard's scope by unwinding; its destructor must still restore the
    // register.
    throw std::runtime_error("through");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(_mm_getcsr(), before);
}

TEST(Cpu, PortableSwitch) {
  bool natural = verra::use_avx2();
  // force_portable(true) turns AVX2 off whatever the CPU has; false must bring back the detected
  // answer.
  verra::force_portable(true);
  EXPECT_FALSE(verra::use_avx2());
  verra::force_portable(false);
  EXPECT_EQ(verra::use_avx2(), natural);
}

TEST(AllocHook, CountsOnlyMarkedThread) {
  std::vector<int>* v = nullptr;
  {
    verra::testing::RealtimeScope rt;
    EXPECT_EQ(rt.allocations(), 0u);
    // Two allocations are counted for this line: the vector object and its buffer of 10 ints.
    v = new std::vector<int>(10);
    EXPECT_EQ(rt.allocations(), 2u);
  }
  // The delete comes after the scope, so it is not counted.
  delete v;
}

}  // namespace
