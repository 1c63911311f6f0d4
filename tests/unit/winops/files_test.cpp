// The file helpers: tests, retrying copies and moves, the native system
// folder, versions, text line edits, folder trees, names, free space.
#include <gtest/gtest.h>

#include "os/file.h"
#include "os/system.h"
#include "os/text.h"
#include "support/machine_actions.h"
#include "support/pe_image.h"
#include "winops/base/disk.h"
#include "winops/base/registry_ops.h"
#include "winops/existing_files.h"
#include "winops/file_ops.h"
#include "winops_fixture.h"

namespace {

using FilesTest = wtest::WinopsTest;

// FileExists answers for folders as well as files, so IsDirectory is needed to tell them apart. A
// missing folder counts as empty, which means IsFolderEmpty alone never proves that a folder is
// there.
TEST_F(FilesTest, ExistenceAndFolders) {
  Write(Path("f.txt"), "x");
  ASSERT_EQ(os::CreateDirectory(Path("sub")), os::kOk);
  EXPECT_TRUE(FileExists(Path("f.txt")));
  EXPECT_TRUE(FileExists(Path("sub")));
  EXPECT_FALSE(FileExists(Path("missing")));
  EXPECT_FALSE(IsDirectory(Path("f.txt")));
  EXPECT_TRUE(IsDirectory(Path("sub")));
  EXPECT_FALSE(IsDirectory(Path("missing")));
  EXPECT_TRUE(IsFolderEmpty(Path("sub")));
  EXPECT_TRUE(IsFolderEmpty(Path("missing")));
  EXPECT_FALSE(IsFolderEmpty(m_dir));
}

// The listing answers as the system does, whatever the case, for files,
// folders, missing names and folders, and the names it hands back to the
// system (short names, trailing dots).
TEST_F(FilesTest, ExistenceFromFolderListings) {
  Write(Path("Mixed Case.dll"), "x");
  Write(Path("long name of a file.txt"), "x");
  ASSERT_EQ(os::CreateDirectory(Path("sub")), os::kOk);
  Write(Path("sub\\inner.sys"), "x");
  const std::string shortName = os::GetShortPathName(Path("long name of a file.txt"));
  ExistingFiles listings;
  for (const std::string& path :
       {Path("Mixed Case.dll"), Path("MIXED CASE.DLL"), Path("mixed case.dll."), Path("sub"),
        Path("SUB\\Inner.sys"), Path("sub\\missing.sys"), Path("missing.dll"),
        Path("missing\\a.dll"), Path("missing\\deeper\\a.dll"), shortName,
        Path("*.dll"), m_dir}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(listings.Exists(path), FileExists(path));
  }
  EXPECT_TRUE(listings.Exists(Path("mixed case.dll")));
  EXPECT_FALSE(listings.Exists(Path("sub\\missing.sys")));
}

// A file that does not exist counts as writable, since nothing stands in the way of creating it.
// The check is not a pure query: it changes the attributes of a read-only file.
TEST_F(FilesTest, WritableUnlessAnotherProgramHoldsIt) {
  EXPECT_TRUE(IsFileWritable(Path("missing.dll")));
  Write(Path("ro.dll"), "x");
  ASSERT_EQ(os::SetFileAttributes(Path("ro.dll"), os::kAttrReadOnly), os::kOk);
  EXPECT_TRUE(IsFileWritable(Path("ro.dll")));  // the read-only flag is taken off
  EXPECT_FALSE(os::GetFileAttributes(Path("ro.dll")) & os::kAttrReadOnly);
  // The read-only flag is already gone here, so the holder is the one obstacle left. 0x00000020 in
  // the log line is 32, the sharing violation.
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(Path("ro.dll"), "read"));
  EXPECT_FALSE(IsFileWritable(Path("ro.dll")));
  EXPECT_TRUE(
      Logged(kLogNrm, kLogFile, "File " + Path("ro.dll") + " not writable. Error 0x00000020"));
}

// The last argument of CopyFileWithRetry asks for failure when the target exists; with false an
// existing target is replaced.
TEST_F(FilesTest, CopyRetriesWhileTheTargetIsBusy) {
  Write(Path("new.dll"), "new");
  Write(Path("busy.dll"), "old");
  {
    // Held for a second: a later attempt gets through.
    vtest::FileHolder holder;
    // The last argument is the holding time in seconds. One second is shorter than the retries
    // last, while the 60 further down outlasts all of them.
    ASSERT_TRUE(holder.Start(Path("busy.dll"), "none", 1));
    EXPECT_TRUE(CopyFileWithRetry(Path("new.dll"), Path("busy.dll"), false));
  }
  // Read after the block, when the holder has gone out of scope, because a file held with no
  // sharing cannot be opened for reading.
  EXPECT_EQ(Read(Path("busy.dll")), "new");
  {
    // Held throughout: every attempt fails and the system's error remains.
    vtest::FileHolder holder;
    ASSERT_TRUE(holder.Start(Path("busy.dll"), "none", 60));
    // The source has its own text, so finding "new" in the target afterwards shows that the failed
    // copy changed nothing.
    Write(Path("newer.dll"), "newer");
    EXPECT_FALSE(CopyFileWithRetry(Path("newer.dll"), Path("busy.dll"), false));
    // The last error must be read before another system call can overwrite it. The helper
    // therefore has to leave the error of its final attempt in place when it returns.
    EXPECT_EQ(os::LastError(), os::kErrorSharingViolation);
  }
  EXPECT_EQ(Read(Path("busy.dll")), "new");
  // Nothing holds the target now, so the refusal comes from the flag alone and not from a sharing
  // conflict.
  EXPECT_FALSE(CopyFileWithRetry(Path("new.dll"), Path("busy.dll"), true));
  EXPECT_EQ(os::LastError(), os::kErrorFileExists);
  // A read-only target is made writable first.
  ASSERT_EQ(os::SetFileAttributes(Path("busy.dll"), os::kAttrReadOnly), os::kOk);
  EXPECT_TRUE(CopyFileWithRetry(Path("newer.dll"), Path("busy.dll"), false));
  EXPECT_EQ(Read(Path("busy.dll")), "newer");
}

// A plain move or delete is refused on a read-only file, so both helpers have to clear that flag
// on the file they replace or remove.
TEST_F(FilesTest, MoveAndDeleteWithRetry) {
  Write(Path("a.dll"), "a");
  Write(Path("b.dll"), "b");
  ASSERT_EQ(os::SetFileAttributes(Path("b.dll"), os::kAttrReadOnly), os::kOk);
  EXPECT_TRUE(MoveFileWithRetry(Path("a.dll"), Path("b.dll")));
  EXPECT_EQ(Read(Path("b.dll")), "a");
  // The target goes only with a move that succeeds.
  EXPECT_FALSE(MoveFileWithRetry(Path("gone.dll"), Path("b.dll")));
  EXPECT_EQ(os::LastError(), os::kErrorFileNotFound);
  EXPECT_EQ(Read(Path("b.dll")), "a");
  // Read-only is the flag that blocks a delete on Windows; hidden is added to show that the
  // combination is handled too.
  ASSERT_EQ(os::SetFileAttributes(Path("b.dll"), os::kAttrReadOnly | os::kAttrHidden), os::kOk);
  EXPECT_TRUE(DeleteFileWithRetry(Path("b.dll")));
  EXPECT_FALSE(FileExists(Path("b.dll")));
  // Deleting a file that is already gone is reported as a failure with "file not found", so
  // callers that only want it absent must accept that error.
  EXPECT_FALSE(DeleteFileWithRetry(Path("b.dll")));
  EXPECT_EQ(os::LastError(), os::kErrorFileNotFound);
}

// A target that another program holds keeps its content, and the source
// stays for a later attempt.
TEST_F(FilesTest, AMoveOntoAHeldTargetLeavesBoth) {
  Write(Path("db.vps"), "old");
  Write(Path("new.vps"), "new");
  vtest::FileHolder holder;
  ASSERT_TRUE(holder.Start(Path("db.vps"), "read"));
  EXPECT_FALSE(MoveFileWithRetry(Path("new.vps"), Path("db.vps")));
  EXPECT_TRUE(os::LastError() == os::kErrorAccessDenied ||
              os::LastError() == os::kErrorSharingViolation)
      << os::LastError();
  EXPECT_EQ(Read(Path("db.vps")), "old");
  EXPECT_EQ(Read(Path("new.vps")), "new");
}

// A move onto an existing file replaces it in one step where the system
// can (the NT line), else by stepping the old file aside (the 9x line): a
// source that does not come leaves the target as it was, and a replacement
// leaves nothing else behind.
TEST_F(FilesTest, AMoveThatFailsLeavesTheTarget) {
  // The first pass runs everywhere; the 9x pass needs the emulated machine and is skipped under
  // Wine.
  for (const char* machine : {"", "[Windows]\nVersion=4.10.2222\nPlatform=9x\n"}) {
    if (*machine && !vtest::IsHost()) continue;  // the prefix is of the NT line
    SCOPED_TRACE(*machine ? "9x" : "NT");
    UseMachine(machine);
    // Each pass gets its own folder, made after the machine is chosen, so the listing at the end
    // holds only the files of that pass.
    std::string dir = vtest::ScratchFolder();
    Write(dir + "\\vorda.dll", "old");
    Write(dir + "\\new.dll", "new");
    {
      // The source is the held file here, not the target. The target could be moved away, so this
      // is the case where a half-done replacement would lose it.
      vtest::FileHolder scanner;
      ASSERT_TRUE(scanner.Start(dir + "\\new.dll", "read"));
      EXPECT_FALSE(MoveFileWithRetry(dir + "\\new.dll", dir + "\\vorda.dll"));
      EXPECT_EQ(os::LastError(), os::kErrorSharingViolation);
      EXPECT_EQ(Read(dir + "\\vorda.dll"), "old");
    }
    EXPECT_TRUE(MoveFileWithRetry(dir + "\\new.dll", dir + "\\vorda.dll"));
    EXPECT_EQ(Read(dir + "\\vorda.dll"), "new");
    std::vector<os::FindData> entries;
    // An old file that was stepped aside and never deleted would show up here as a second name.
    // Names are lower-cased so that the case reported by the file system does not matter.
    ASSERT_EQ(os::FindFiles(dir + "\\*.*", &entries), os::kOk);
    std::vector<std::string> names;
    for (const os::FindData& entry : entries)
      if (entry.name != "." && entry.name != "..") names.push_back(os::ToLower(entry.name));
    EXPECT_EQ(names, std::vector<std::string>{"vorda.dll"});
  }
}

// The native system folder of 64-bit Windows: the emulated one on the host,
// Wine's 64-bit prefix under Wine.
TEST_F(FilesTest, NativeCopiesBypassTheRedirection) {
  // On the host the folders have to be made first, and the system folder twice: once as the 32-bit
  // program sees it and once with the redirection off.
  if (vtest::IsHost()) {
    UseMachine("[Windows]\nArchitecture=amd64\n");
    os::CreateDirectory(os::WindowsDirectory());
    os::CreateDirectory(os::SystemDirectory());
    // While this object lives, the same path leads to the native folder, so the second call
    // creates a different directory from the one above.
    os::FsRedirectionOff native;
    os::CreateDirectory(os::SystemDirectory());
  }
  // Asked only after UseMachine, because on the host the chosen architecture decides the answer.
  if (!os::IsWow64Process()) GTEST_SKIP() << "needs 64-bit Windows";
  Write(Path("driver.sys"), "native");
  std::string target = os::SystemDirectory() + "\\vordatest-native.sys";
  ASSERT_TRUE(CopyFileNative(Path("driver.sys"), target, false));
  EXPECT_FALSE(os::PathExists(target));  // the 32-bit view shows SysWOW64
  {
    // The inner block turns the redirection back on at its end. The copy and the delete that
    // follow therefore have to reach the native folder by their own means.
    os::FsRedirectionOff native;
    EXPECT_TRUE(os::PathExists(target));
  }
  EXPECT_FALSE(CopyFileNative(Path("driver.sys"), target, true));
  EXPECT_EQ(os::LastError(), os::kErrorFileExists);
  EXPECT_TRUE(DeleteFileNative(target));
  // The delete ran with the redirection on; it is turned off only now, to look at the folder the
  // file was really in.
  os::FsRedirectionOff native;
  EXPECT_FALSE(os::PathExists(target));
}

// The four version numbers are packed in pairs, 16 bits each. For 4.8.1290.3 the high word pair is
// 4 and 8, 0x00040008, and the low one is 1290 and 3, 0x050A0003.
TEST_F(FilesTest, VersionsOfProgramFiles) {
  vtest::PeVersion version;
  version.file[0] = 4;
  version.file[1] = 8;
  version.file[2] = 1290;
  version.file[3] = 3;
  Write(Path("updlink.dll"), vtest::BuildPeImage(version));
  std::uint32_t high = 0, low = 0;
  ASSERT_EQ(GetFileVersion(Path("updlink.dll"), true, &high, &low), os::kOk);
  EXPECT_EQ(high, 0x00040008u);
  EXPECT_EQ(low, (1290u << 16) | 3u);
  ASSERT_EQ(GetFileVersion(Path("updlink.dll"), false, &high, &low), os::kOk);
  EXPECT_EQ(high, 0x00050006u);
  EXPECT_EQ(low, 0x00070008u);
  EXPECT_EQ(GetFileVersion(Path("missing.dll"), true, &high, &low), os::kErrorFileNotFound);
  Write(Path("readme.txt"), "text");
  // For a file that is no program only failure is promised; the exact code is left open.
  EXPECT_NE(GetFileVersion(Path("readme.txt"), true, &high, &low), os::kOk);
}

// The search ignores case and takes out the whole line with its line ending, wherever in the line
// the text stands. All other bytes stay as they are, including the 0x1A that old DOS editors put
// at the end of a file.
TEST_F(FilesTest, RemoveLinesContainingTheText) {
  struct Case {
    const char* name;
    std::string before;
    const char* text;
    std::string after;
  } cases[] = {
      {"middle line", "dos=high\r\ndevice=%SystemRoot%\\system32\\vdmcav.sys\r\nfiles=40\r\n",
       "VDMCAV", "dos=high\r\nfiles=40\r\n"},
      {"every line", "a vordavdd\r\nb\r\nc VordaVdd\r\n", "vordavdd", "b\r\n"},
      {"last line without line feed", "a\r\nb target", "TARGET", "a\r\n"},
      {"first line", "target\nb\n", "target", "b\n"},
      {"nothing found", "a\r\nb\r\n\x1a", "zzz", "a\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(Path("config.nt"), c.before);
    // Finding nothing to remove is a success as well, so the result does not tell whether the file
    // changed.
    EXPECT_EQ(RemoveLinesContaining(Path("config.nt"), c.text), os::kOk);
    EXPECT_EQ(Read(Path("config.nt")), c.after);
  }
  // A missing file is no error: it is created empty.
  EXPECT_EQ(RemoveLinesContaining(Path("new.nt"), "x"), os::kOk);
  EXPECT_TRUE(FileExists(Path("new.nt")));
  EXPECT_EQ(Read(Path("new.nt")), "");
}

TEST_F(FilesTest, FolderTrees) {
  // Stands in the way of the case that tries to create a folder below a file.
  Write(Path("file.txt"), "x");
  // The order of the cases matters a little: "a\\b\\c" creates the parents, and "a\\b\\d\\" then
  // has to accept that they exist, along with a trailing backslash. A path without any backslash
  // is refused before anything is created.
  struct Case {
    std::string path;
    os::Error result;
  } cases[] = {
      {"", os::kErrorInvalidParameter},
      {"nobackslash", os::kErrorInvalidParameter},
      {m_dir, os::kOk},
      {Path("a\\b\\c"), os::kOk},
      {Path("a\\b\\d\\"), os::kOk},
      {Path("file.txt\\sub"), os::kErrorPathNotFound},
      {"Q:\\vorda\\test", os::kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CreateDirectoryTree(c.path), c.result);
    if (c.result == os::kOk) {
      EXPECT_TRUE(IsDirectory(c.path));
    }
  }
}

// The result is a name in the same folder as the given file, starting with the first three letters
// of its name: "setup.ovr" gives "set...". No file of that name is left on the disk.
TEST_F(FilesTest, TemporaryNamesBesideAFile) {
  std::string name;
  ASSERT_EQ(TempNameBeside(&name, Path("setup.ovr")), os::kOk);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.substr(0, m_dir.size() + 1), m_dir + "\\");
  EXPECT_FALSE(FileExists(name));
  EXPECT_TRUE(os::StartsWithNoCase(name.substr(m_dir.size() + 1), "set"));
  // A path without a folder succeeds with an empty name, so callers have to check the name as well
  // as the result.
  EXPECT_EQ(TempNameBeside(&name, "setup.ovr"), os::kOk);
  EXPECT_EQ(name, "");
  EXPECT_NE(TempNameBeside(&name, Path("missing\\setup.ovr")), os::kOk);
}

// The arguments after the output are the size of the result and whether to quote a long path.
TEST_F(FilesTest, ShortPaths) {
  ASSERT_EQ(os::CreateDirectory(Path("Long Folder Name")), os::kOk);
  Write(Path("Long Folder Name\\Long File Name.dll"), "x");
  std::string folder = os::GetShortPathName(Path("Long Folder Name"));
  std::string out;
  // Quotes are requested but do not appear: the 8.3 form has no spaces and needs none.
  ASSERT_EQ(ShortPath(Path("Long Folder Name\\Long File Name.dll"), &out, 260, true), os::kOk);
  EXPECT_EQ(out, os::GetShortPathName(Path("Long Folder Name\\Long File Name.dll")));
  EXPECT_EQ(out.find(' '), std::string::npos);
  // Not there yet: the folder's 8.3 form and the long name.
  ASSERT_EQ(ShortPath(Path("Long Folder Name\\Not Yet.dll"), &out, 260, false), os::kOk);
  EXPECT_EQ(out, folder + "\\Not Yet.dll");
  // Nothing of it there: the long path, quoted on request, cut to fit.
  ASSERT_EQ(ShortPath(Path("No Folder\\x.dll"), &out, 260, true), os::kOk);
  EXPECT_EQ(out, "\"" + Path("No Folder\\x.dll") + "\"");
  // The size counts the terminating zero, so 11 leaves room for 10 characters.
  ASSERT_EQ(ShortPath(Path("No Folder\\x.dll"), &out, 11, false), os::kOk);
  EXPECT_EQ(out, Path("No Folder\\x.dll").substr(0, 10));
  EXPECT_EQ(ShortPath(Path("x"), nullptr, 260, false), os::kErrorInvalidParameter);
  EXPECT_EQ(ShortPath(Path("x"), &out, 0, false), os::kErrorInvalidParameter);
}

// With 8.3 names switched off in the registry, ShortPath returns the long path even for a file
// that exists.
TEST_F(FilesTest, WithoutShortNamesPathsStayAsGiven) {
  const char* fileSystem = "System\\CurrentControlSet\\Control\\FileSystem";
  std::uint32_t before = 0;
  // Remembers whether the value existed at all, since an absent value has to be deleted again at
  // the end and not written as 0.
  bool had = GetRegDword(os::RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation",
                         &before, false) == os::kOk;
  ASSERT_EQ(
      SetRegDword(os::RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation", 1, false),
      os::kOk);
  Write(Path("Long File Name.dll"), "x");
  std::string out;
  ASSERT_EQ(ShortPath(Path("Long File Name.dll"), &out, 260, false), os::kOk);
  EXPECT_EQ(out, Path("Long File Name.dll"));
  // A path that arrives in quotes leaves with one pair of them, not two.
  ASSERT_EQ(ShortPath("\"" + Path("Long File Name.dll") + "\"", &out, 260, true), os::kOk);
  EXPECT_EQ(out, "\"" + Path("Long File Name.dll") + "\"");
  if (had)
    SetRegDword(os::RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation", before,
                false);
  else
    DeleteRegValue(os::RegRoot::kLocalMachine, fileSystem, "NtfsDisable8dot3NameCreation");
}

TEST_F(FilesTest, FreeSpaceInBytes) {
  EXPECT_GT(GetDiskFreeBytes(m_dir), 0u);
  // A drive that cannot be asked yields 0x80000000, which is 2 GB, so the result alone does not
  // reveal the failure. The log names the root of the drive, not the folder passed in.
  EXPECT_EQ(GetDiskFreeBytes("Q:\\vorda"), 0x80000000u);
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, "Error GetDiskFreeSpaceEx(Q:\\):0x00000003"));
}

TEST_F(FilesTest, HostFreeSpaceBeyondFourGigabytesAndTheOldCall) {
  VTEST_REQUIRE_HOST();
  // The first number of a volume is its free space, here 6 GB, the second its size of 20 GB. Cut
  // to 32 bits, 6 GB would become 0x80000000, the same value that stands for a failed query.
  UseMachine("[Volumes]\nC=6442450944,21474836480\n");
  EXPECT_EQ(GetDiskFreeBytes("C:\\Program Files\\Merak Software"), 6442450944ull);
  // On this machine the query goes through GetDiskFreeSpace, as the name in the log line below
  // shows. 1610612736 bytes are 1.5 GB.
  UseMachine("[Windows]\nVersion=4.0.950\nPlatform=9x\n[Volumes]\nC=1610612736\n");
  EXPECT_EQ(GetDiskFreeBytes("C:\\WINDOWS"), 1610612736ull);
  EXPECT_EQ(GetDiskFreeBytes("Q:\\"), 0x80000000u);
  EXPECT_TRUE(Logged(kLogVrb, kLogFile, "Error GetDiskFreeSpace(Q:\\):0x00000003"));
}

}  // namespace
