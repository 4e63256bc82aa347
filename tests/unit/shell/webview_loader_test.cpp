// The loader copy's deployment on a small synthetic block, in temporary folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/webview_loader.h"
#include "support/folders.h"

namespace {

// The side files' names, .4242.tmp and .4242.dll, are built from this process id.
constexpr uint32_t kPid = 4242;
// The bytes each test deploys and reads back. kBlockText holds the same bytes for comparing with
// file contents.
const std::vector<unsigned char> kBlock = {'M', 'Z', 0x90, 0x00, 0x03, 0xff, 'l', 'o', 'a', 'd', 'e', 'r'};
const std::string kBlockText(kBlock.begin(), kBlock.end());

// Tries the folders in order under the loader's file name. It gives the path written or kept, or
// none.
std::optional<fs::path> deploy(const std::vector<fs::path>& folders) {
  return platform::deploy_loader_copy(kBlock, folders, "WebView2Loader.dll", kPid);
}

// Once the first folder succeeds the second is never created. The temporary file is renamed onto
// the name, leaving a single entry.
TEST(LoaderDeployment, WritesIntoTheFirstFolderThroughATemporaryFileAndLeavesTheSecondAlone) {
  TempDir tmp;
  auto path = deploy({tmp / "exe", tmp / "user"});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp / "exe" / "WebView2Loader.dll");
  EXPECT_EQ(read_file(*path), kBlockText);
  EXPECT_EQ(entries_in(tmp / "exe"), std::set<std::string>{"WebView2Loader.dll"});
  EXPECT_FALSE(fs::exists(tmp / "user"));
}

TEST(LoaderDeployment, KeepsAnIdenticalCopyWithoutWriting) {
  TempDir tmp;
  fs::path existing = tmp.write("exe/WebView2Loader.dll", kBlockText);
  auto before = platform::file_id(existing);
  ASSERT_TRUE(before);
  auto path = deploy({tmp / "exe", tmp / "user"});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, existing);
  // The same file id before and after shows the identical file was neither rewritten nor renamed
  // over.
  auto after = platform::file_id(existing);  // a rewrite or a rename would give another inode
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(entries_in(tmp / "exe"), std::set<std::string>{"WebView2Loader.dll"});
  EXPECT_FALSE(fs::exists(tmp / "user"));
}

TEST(LoaderDeployment, ReplacesACopyWithOtherBytes) {
  std::string same_size_other_bytes = kBlockText;
  same_size_other_bytes.back() = 'X';
  // Old contents of the same size with one byte changed, shorter, longer and empty all count as
  // different, so size alone does not decide. Each is replaced under the same name.
  for (const std::string& old : {same_size_other_bytes, std::string("short"), kBlockText + "tail", std::string()}) {
    SCOPED_TRACE(old.size());
    TempDir tmp;
    tmp.write("exe/WebView2Loader.dll", old);
    auto path = deploy({tmp / "exe"});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, tmp / "exe" / "WebView2Loader.dll");
    EXPECT_EQ(read_file(*path), kBlockText);
    EXPECT_EQ(entries_in(tmp / "exe"), std::set<std::string>{"WebView2Loader.dll"});
  }
}

// A folder holds the name, so the copy goes to the aside name built from the pid. An older aside
// copy there is overwritten, and the temporary file is removed.
TEST(LoaderDeployment, PutsTheCopyAsideWhenTheExistingOneCannotBeReplaced) {
  TempDir tmp;
  // A folder in the way of the name cannot be replaced by a rename.
  tmp.write("exe/WebView2Loader.dll/held", "in use");
  tmp.write("exe/WebView2Loader.dll.4242.dll", "an older copy aside");
  auto path = deploy({tmp / "exe", tmp / "user"});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp / "exe" / "WebView2Loader.dll.4242.dll");
  EXPECT_EQ(read_file(*path), kBlockText);
  EXPECT_EQ(read_file(tmp / "exe" / "WebView2Loader.dll" / "held"), "in use");
  EXPECT_FALSE(fs::exists(tmp / "exe" / "WebView2Loader.dll.4242.tmp"));
  EXPECT_FALSE(fs::exists(tmp / "user"));
}

// With both names in the first folder blocked, the temporary file is removed and the next folder
// gets the plain name.
TEST(LoaderDeployment, RemovesTheTemporaryFileAndMovesOnWhenNeitherNameCanBeTaken) {
  TempDir tmp;
  tmp.write("exe/WebView2Loader.dll/held", "in use");
  tmp.write("exe/WebView2Loader.dll.4242.dll/held", "in use too");
  auto path = deploy({tmp / "exe", tmp / "user"});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp / "user" / "WebView2Loader.dll");
  EXPECT_FALSE(fs::exists(tmp / "exe" / "WebView2Loader.dll.4242.tmp"));
}

TEST(LoaderDeployment, FallsBackToTheUserFolderAndGivesNoneWhenNoFolderCanBeWritten) {
  TempDir tmp;
  // A file named "blocked" stops any folder being made beneath it. The fallback folder is created
  // with its parents; when every folder lies under "blocked", the result is none.
  tmp.write("blocked", "a file where a folder would go");
  auto fallback = deploy({tmp / "blocked" / "exe", tmp / "user" / "deep"});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, tmp / "user" / "deep" / "WebView2Loader.dll");
  EXPECT_EQ(read_file(*fallback), kBlockText);

  EXPECT_FALSE(deploy({tmp / "blocked" / "exe", tmp / "blocked" / "user"}));
}

}  // namespace
