#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/clock.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

TEST(Files, WriteDurableReplacesContentAndLeavesNoTemporaryFile) {
  TTempDir dir;
  const std::string file = dir.File("queue.sig");
  platform::WriteFileDurable(file, "first version, longer");
  // The second content is shorter than the first, so leftovers of the old one would show. The
  // explicit length of 13 keeps the zero byte and what follows it.
  platform::WriteFileDurable(file, std::string("second\0binary", 13));
  EXPECT_EQ(*platform::ReadWholeFile(file), std::string("second\0binary", 13));
  EXPECT_EQ(platform::FileSize(file), 13);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"queue.sig"});

  // Replacing a read-only file works because a rename needs write permission on the directory, not
  // on the file it replaces. The new file must take over the old one's permissions.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(platform::IsReadOnly(file));
  platform::WriteFileDurable(file, "kept permissions");
  EXPECT_TRUE(platform::IsReadOnly(file));
  EXPECT_EQ(*platform::ReadWholeFile(file), "kept permissions");
}

// A name that is new is never looked up beforehand, so what is already there
// must survive the write or the rename: refused with EEXIST, left as it was.
TEST(Files, NewFileWritesAndNoReplaceRenamesNeverReplaceWhatIsThere) {
  TTempDir dir;
  const std::string taken = dir.File("taken.sig");
  platform::WriteFileDurable(taken, "first owner");

  try {
    platform::WriteNewFileDurable(taken, "second writer");
    ADD_FAILURE() << "a new-file write replaced " << taken;
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), EEXIST);
  }
  EXPECT_EQ(*platform::ReadWholeFile(taken), "first owner");
  EXPECT_FALSE(dir.HasTempFile());

  const std::string moving = dir.File("moving.tmp");
  platform::WriteFileDurable(moving, "moving");
  try {
    platform::RenameFileNoReplace(moving, taken);
    ADD_FAILURE() << "a no-replace rename replaced " << taken;
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), EEXIST);
  }
  EXPECT_EQ(*platform::ReadWholeFile(taken), "first owner");
  EXPECT_EQ(*platform::ReadWholeFile(moving), "moving");

  const std::string fresh = dir.File("fresh.sig");
  platform::RenameFileNoReplace(moving, fresh);
  platform::WriteNewFileDurable(dir.File("other.sig"), "new");
  EXPECT_EQ(*platform::ReadWholeFile(fresh), "moving");
  EXPECT_EQ(*platform::ReadWholeFile(dir.File("other.sig")), "new");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"fresh.sig", "other.sig", "taken.sig"}));
}

TEST(Files, WriteDurableIntoMissingDirectoryRaises) {
  TTempDir dir;
  // Missing parent directories are not created on the way; a caller has to make them first.
  EXPECT_THROW(platform::WriteFileDurable(dir.File("no/such/file"), "x"), std::runtime_error);
  EXPECT_FALSE(dir.HasTempFile());
}

TEST(Files, AppendRemoveRenameAndTimes) {
  TTempDir dir;
  const std::string a = dir.File("a.log");
  const std::string b = dir.File("b.log");
  // These three queries answer a missing file with an empty optional rather than an exception.
  EXPECT_FALSE(platform::ReadWholeFile(a).has_value());
  EXPECT_FALSE(platform::FileSize(a).has_value());
  EXPECT_FALSE(platform::FileLastWriteUtcMs(a).has_value());
  EXPECT_TRUE(platform::AppendToFile(a, "one\n"));
  EXPECT_TRUE(platform::AppendToFile(a, "two\n"));
  EXPECT_EQ(*platform::ReadWholeFile(a), "one\ntwo\n");
  EXPECT_FALSE(platform::IsReadOnly(a));
  EXPECT_NEAR(static_cast<double>(*platform::FileLastWriteUtcMs(a)),
              static_cast<double>(platform::UtcNowMs()), 60000.0);

  EXPECT_TRUE(platform::RenameFileDurable(a, b).Synced);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(*platform::ReadWholeFile(b), "one\ntwo\n");
  // The earlier rename moved the file away, so the source no longer exists.
  EXPECT_THROW(platform::RenameFileDurable(a, b), platform::FileError);
  EXPECT_TRUE(platform::RemoveFileDurable(b).Synced);
  // A try block is used instead of EXPECT_THROW so that the error code and the path in the message
  // can be checked too.
  try {
    platform::RemoveFileDurable(b);
    ADD_FAILURE() << "a missing file was deleted";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(b), std::string::npos);
  }
  // Appending reports failure by its return value, unlike the durable operations, which raise.
  EXPECT_FALSE(platform::AppendToFile(dir.File("no/such/file"), "x"));
}

// Only a file that does not exist reads as absent: one that is there but
// cannot be read raises, so a caller never rewrites it as if it were empty.
TEST(Files, ReadIfPresentTellsMissingFromUnreadable) {
  TTempDir dir;
  const std::string file = dir.File("pins.json");
  EXPECT_FALSE(platform::ReadFileIfPresent(file).has_value());
  // A missing directory on the way counts as a missing file as well.
  EXPECT_FALSE(platform::ReadFileIfPresent(dir.File("no/such/dir/file")).has_value());
  // The file is large enough to need more than one read, which the fault on the second read below
  // depends on.
  platform::WriteFileDurable(file, std::string(100000, 'p'));
  EXPECT_EQ(platform::ReadFileIfPresent(file), std::string(100000, 'p'));

  fs::create_directory(dir.File("directory"));
  try {
    platform::ReadFileIfPresent(dir.File("directory"));
    ADD_FAILURE() << "a directory read as a file";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), EISDIR);
  }
  // ReadWholeFile does not tell the cases apart: the directory, and later the I/O error, come back
  // empty just like a missing file.
  EXPECT_FALSE(platform::ReadWholeFile(dir.File("directory")).has_value());

  platform::FileFaults faults;
  // Failing after one good chunk shows that a partly read file is not returned as if it were
  // complete.
  faults.FailNth(platform::FileStep::Read, 2, EIO);  // the second chunk
  try {
    platform::ReadFileIfPresent(file);
    ADD_FAILURE() << "an I/O error read as the file";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), EIO);
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
  faults.FailAll(platform::FileStep::Read, EIO);
  EXPECT_FALSE(platform::ReadWholeFile(file).has_value());
  // The seam was installed after the directory reads, so the first path it recorded is this file.
  EXPECT_EQ(faults.Paths(platform::FileStep::Read).front(), file);
}

TEST(Files, LockExcludesSecondHolder) {
  TTempDir dir;
  const std::string lockFile = dir.File("x.lock");
  std::atomic<bool> secondHasLock{false};
  // The thread is declared outside the block so that it can be joined after the first lock is
  // released; joining while the lock is held would never return.
  std::thread second;
  {
    // Both holders are in one process, so the lock must exclude separate FileLock objects and not
    // just other processes.
    platform::FileLock first(lockFile);
    second = std::thread([&] {
      platform::FileLock lock(lockFile);
      secondHasLock = true;
    });
    // The pause gives the second thread time to reach the lock and, if it were not excluded, to
    // set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondHasLock.load());
  }
  second.join();
  EXPECT_TRUE(secondHasLock.load());
}

// Each step of a durable write that fails before the rename leaves the old
// file as it was and no temporary file; a failed directory flush after the
// rename leaves the new file in place and says so.
TEST(DurableFiles, WriteOutcomeForEachFailingStep) {
  struct Case {
    platform::FileStep step;
    bool raises;
    const char* content;
  } cases[] = {
      {platform::FileStep::Write, true, "old"},
      {platform::FileStep::Sync, true, "old"},
      {platform::FileStep::Rename, true, "old"},
      {platform::FileStep::SyncDirectory, false, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::FileStepName(c.step));
    TTempDir dir;
    const std::string file = dir.File("a.sig");
    // The old version is written before the seam is installed, so its steps do not use up the
    // fault.
    platform::WriteFileDurable(file, "old");
    platform::FileFaults faults;
    faults.FailNth(c.step, 1, ENOSPC);
    if (c.raises) {
      try {
        platform::WriteFileDurable(file, "new");
        ADD_FAILURE() << "no error";
      } catch (const platform::FileError& e) {
        EXPECT_EQ(e.Code(), ENOSPC);
      }
    } else {
      const platform::DurableOutcome outcome = platform::WriteFileDurable(file, "new");
      EXPECT_FALSE(outcome.Synced);
      // The problem text must name the directory, as that is what could not be flushed.
      EXPECT_NE(outcome.Problem.find(dir.Path().string()), std::string::npos) << outcome.Problem;
    }
    // The content tells which side of the rename the failure fell on, and the entry list shows
    // that no temporary file stayed behind.
    EXPECT_EQ(*platform::ReadWholeFile(file), c.content);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.sig"});
    // Only the first step of that kind failed.
    EXPECT_TRUE(platform::WriteFileDurable(file, "again").Synced);
    EXPECT_EQ(*platform::ReadWholeFile(file), "again");
  }
}

// A file written in pieces (a video as it is encoded) grows on disk under a
// temporary name while the final name does not exist yet; a Seek goes back to
// fix up what was written; only Commit puts it under its name.
TEST(DurableFiles, AWriterGrowsItsFileAndCommitsItWhole) {
  TTempDir dir;
  const std::string file = dir.File("video.avi");
  {
    platform::DurableFileWriter writer(file);
    writer.Write("HEAD....", 8);
    for (int i = 0; i < 3; ++i) writer.Write("frame", 5);
    // 8 bytes plus three times 5 make 23. The size is asked of the file system, so the bytes must
    // have left the writer already.
    EXPECT_EQ(platform::FileSize(writer.TempPath()), 23);
    EXPECT_FALSE(fs::exists(file));
    // The four bytes written at offset 4 replace the dots of the header, leaving the position at 8
    // and the length unchanged.
    writer.Seek(4);
    writer.Write("1234", 4);
    EXPECT_EQ(writer.Position(), 8);
    // Offset 25 lies two bytes past the end at 23, so the write leaves a gap that reads as zeros
    // and the size becomes 26.
    writer.Seek(25);
    writer.Write("!", 1);
    EXPECT_EQ(writer.Size(), 26);
    EXPECT_TRUE(writer.Commit().Synced);
  }
  EXPECT_EQ(*platform::ReadWholeFile(file),
            std::string("HEAD1234framefram") + "eframe" + std::string(2, '\0') + "!");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"video.avi"});

  // Given up before Commit, or failing on the way, it leaves the old file as
  // it was and no temporary file.
  {
    // Leaving the block without Commit destroys the writer, which has to discard its temporary
    // file.
    platform::DurableFileWriter writer(file);
    writer.Write("abandoned", 9);
  }
  for (platform::FileStep step :
       {platform::FileStep::Write, platform::FileStep::Sync, platform::FileStep::Rename}) {
    SCOPED_TRACE(platform::FileStepName(step));
    // A new seam is made in each round, because only one may exist at a time.
    platform::FileFaults faults;
    faults.FailNth(step, 1, ENOSPC);
    try {
      // The writer lives inside the try block, so it is destroyed and has cleaned up before the
      // handler runs.
      platform::DurableFileWriter writer(file);
      writer.Write("new", 3);
      writer.Commit();
      ADD_FAILURE() << "no error";
    } catch (const platform::FileError& e) {
      EXPECT_EQ(e.Code(), ENOSPC);
    }
  }
  // 26 is the size of the first committed version, so none of the four later attempts touched it.
  EXPECT_EQ(platform::FileSize(file), 26);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"video.avi"});
}

// Images are written first and made durable later in one batch: a write
// never replaces a file, leaves nothing when it fails, and the later sync
// reports its failure.
TEST(DurableFiles, UnsyncedWriteCreatesOnlyWholeNewFiles) {
  TTempDir dir;
  const std::string file = dir.File("image.jpg");
  // The twelve bytes include a zero, hence the explicit length.
  platform::WriteFileUnsynced(file, std::string("\xFF\xD8 jpeg\0data", 12));
  EXPECT_EQ(*platform::ReadWholeFile(file), std::string("\xFF\xD8 jpeg\0data", 12));
  // Unlike WriteFileDurable, this call refuses a name that is taken, and the size check below
  // confirms that the first content stays.
  EXPECT_THROW(platform::WriteFileUnsynced(file, "other"), platform::FileError);
  EXPECT_EQ(platform::FileSize(file), 12);
  platform::SyncFile(file);

  platform::FileFaults faults;
  faults.FailNth(platform::FileStep::Write, 1, ENOSPC);
  try {
    platform::WriteFileUnsynced(dir.File("full.jpg"), "data");
    ADD_FAILURE() << "no error";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), ENOSPC);
  }
  // The failed write had to remove full.jpg again, otherwise it would be listed here.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.jpg"});
  faults.FailNth(platform::FileStep::Sync, 1, EIO);
  EXPECT_THROW(platform::SyncFile(file), platform::FileError);
  EXPECT_THROW(platform::SyncFile(dir.File("missing.jpg")), platform::FileError);
}

// Several files flushed together: every one is flushed, also after one of
// them failed, and the failure is raised once all are done.
TEST(DurableFiles, FilesSyncedTogetherAreEachSyncedAndAFailureIsRaised) {
  TTempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(dir.File("d" + std::to_string(i) + ".mfh.tmp~"));
    platform::WriteFileUnsynced(files.back(), "description " + std::to_string(i));
  }
  {
    platform::FileFaults faults;
    platform::SyncFiles(files);
    std::vector<std::string> synced = faults.Paths(platform::FileStep::Sync);
    std::sort(synced.begin(), synced.end());
    EXPECT_EQ(synced, files);
  }
  platform::FileFaults faults;
  faults.FailNth(platform::FileStep::Sync, 2);
  try {
    platform::SyncFiles(files);
    ADD_FAILURE() << "a failed flush was not raised";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), EIO);
  }
  EXPECT_EQ(faults.Count(platform::FileStep::Sync), 6);
}

TEST(DurableFiles, SeamCountsStepsAndFailsTheNthOrAll) {
  TTempDir dir;
  platform::WriteFileDurable(dir.File("before"), "x");  // not counted: no seam yet
  platform::FileFaults faults;
  // Without an explicit code the fault is EIO, as the handler below checks.
  faults.FailNth(platform::FileStep::Rename, 3);
  int failed = 0;
  for (int i = 1; i <= 4; ++i) {
    try {
      platform::WriteFileDurable(dir.File("f" + std::to_string(i)), "x");
    } catch (const platform::FileError& e) {
      ++failed;
      EXPECT_EQ(i, 3);
      EXPECT_EQ(e.Code(), EIO);
    }
  }
  EXPECT_EQ(failed, 1);
  // The failed rename is counted too. The file is synced before its rename, so that count is also
  // 4.
  EXPECT_EQ(faults.Count(platform::FileStep::Rename), 4);
  EXPECT_EQ(faults.Count(platform::FileStep::Sync), 4);
  EXPECT_EQ(faults.Count(platform::FileStep::SyncDirectory), 3);  // none after the failed rename
  // Paths are kept in call order, so index 1 is the second write, and a rename is recorded under
  // its final name rather than the temporary one.
  EXPECT_EQ(faults.Paths(platform::FileStep::Rename)[1], dir.File("f2"));
  EXPECT_FALSE(fs::exists(dir.File("f3")));

  // FailAll keeps failing until Clear is called, so both deletions raise and both files stay.
  faults.FailAll(platform::FileStep::Delete, EACCES);
  for (const char* name : {"f1", "f2"}) {
    EXPECT_THROW(platform::RemoveFileDurable(dir.File(name)), platform::FileError);
    EXPECT_TRUE(fs::exists(dir.File(name)));
  }
  faults.Clear();
  EXPECT_TRUE(platform::RemoveFileDurable(dir.File("f1")).Synced);
  EXPECT_FALSE(fs::exists(dir.File("f1")));
  // One seam at a time.
  EXPECT_THROW(platform::FileFaults second, std::logic_error);
}

TEST(DurableFiles, NewDirectoriesAreFlushedIntoTheirParents) {
  TTempDir dir;
  // The trailing slash checks that an empty last component is not treated as another directory.
  const std::string deep = (dir.Path() / "a" / "b" / "c").string() + "/";
  platform::FileFaults faults;
  EXPECT_TRUE(platform::CreateDirectoriesDurable(deep).Synced);
  EXPECT_TRUE(fs::is_directory(deep));
  const std::vector<std::string> flushed = faults.Paths(platform::FileStep::SyncDirectory);
  // A new directory is an entry in its parent, so the parent is what gets flushed: creating a, b
  // and c flushes the base directory, a and a/b, from the outside in.
  const std::vector<std::string> expected = {dir.Path().string(), (dir.Path() / "a").string(),
                                             (dir.Path() / "a" / "b").string()};
  EXPECT_EQ(flushed, expected);
  // Nothing to do for a directory that exists.
  EXPECT_TRUE(platform::CreateDirectoriesDurable(deep).Synced);
  // The count is still 3 after the second call, so no step was tried on directories that exist.
  EXPECT_EQ(faults.Count(platform::FileStep::MakeDirectory), 3);

  // Three directories were already made under this seam, yet 1 hits the next one: the number
  // counts from the call to FailNth.
  faults.FailNth(platform::FileStep::MakeDirectory, 1, EROFS);
  EXPECT_THROW(platform::CreateDirectoriesDurable(dir.File("d")), platform::FileError);
  faults.FailNth(platform::FileStep::SyncDirectory, 1);
  const platform::DurableOutcome outcome = platform::CreateDirectoriesDurable(dir.File("e"));
  // The directory stands although its parent could not be flushed, the same split between raising
  // and reporting as for file writes.
  EXPECT_FALSE(outcome.Synced);
  EXPECT_TRUE(fs::is_directory(dir.File("e")));
  platform::WriteFileDurable(dir.File("plain"), "x");
  // An existing name is accepted only if it is a directory; a regular file there raises.
  EXPECT_THROW(platform::CreateDirectoriesDurable(dir.File("plain")), platform::FileError);
}

TEST(DurableFiles, ListingNamesRegularFilesAndReportsErrors) {
  TTempDir dir;
  platform::WriteFileDurable(dir.File("b.sig"), "x");
  platform::WriteFileDurable(dir.File("a.que"), "x");
  // The directory is named like a signal file on purpose, to show that the type of the entry
  // decides and not its name.
  fs::create_directory(dir.File("sub.sig"));
  std::vector<std::string> names = platform::ListRegularFiles(dir.Path().string());
  // Sorting makes the comparison independent of the order in which the file system lists entries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.que", "b.sig"}));
  EXPECT_THROW(platform::ListRegularFiles(dir.File("missing")), platform::FileError);
  platform::FileFaults faults;
  faults.FailNth(platform::FileStep::List, 1, EIO);
  try {
    platform::ListRegularFiles(dir.Path().string());
    ADD_FAILURE() << "no error";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(e.Code(), EIO);
  }
}

// Creation, last access and last write are three different times.
TEST(DurableFiles, FileTimesAreTheFileSystemsThree) {
  TTempDir dir;
  const std::string file = dir.File("prog");
  // This is the lower bound for the creation time; two seconds of slack on each side allow for
  // coarse file system clocks.
  const int64_t before = platform::UtcNowMs();
  platform::WriteFileDurable(file, "x");
  // The access time of 1,000,000,000 s and 250,000,000 ns becomes 1,000,000,000,250 ms. Different
  // values for the two times reveal a mix-up between them.
  const struct timespec times[2] = {{1'000'000'000, 250'000'000}, {1'100'000'000, 0}};  // access, write
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto t = platform::FileTimesUtcMs(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->LastAccessUtcMs, 1'000'000'000'250);
  EXPECT_EQ(t->LastWriteUtcMs, 1'100'000'000'000);
  // Birth time, or the status change of utimensat: either is now, not the
  // times set above.
  EXPECT_GE(t->CreationUtcMs, before - 2000);
  EXPECT_LE(t->CreationUtcMs, platform::UtcNowMs() + 2000);
  EXPECT_FALSE(platform::FileTimesUtcMs(dir.File("missing")).has_value());
}
