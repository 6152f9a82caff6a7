#include "inputs/collect_inputs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/os/paths.h"
#include "support/temp_dir.h"

namespace tessaline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Runs collectInputs from inside `dir` so relative paths resolve there.
std::vector<fs::path> collectIn(const TempDir& dir, const std::vector<std::string>& paths) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto result = collectInputs(paths);
  fs::current_path(previous);
  return result.files;
}

TEST(CollectInputs, FolderWalkIsDepthFirstInByteOrderAndSkipsHiddenAndOtherExtensions) {
  TempDir dir;
  for (const char* name : {"shoot/b.jpg", "shoot/A.PNG", "shoot/sub/c.Jpeg", "shoot/sub/deeper/d.tif", "shoot/a.txt",
                           "shoot/photo.jpg.bak", "shoot/noext", "shoot/.hidden.jpg", "shoot/.cache/e.jpg",
                           "shoot/z.webp", "shoot/scan.TIFF"}) {
    dir.write(name);
  }
  const fs::path shoot = dir / "shoot";
  EXPECT_EQ(collectIn(dir, {"shoot"}),
            (std::vector<fs::path>{shoot / "A.PNG", shoot / "b.jpg", shoot / "scan.TIFF", shoot / "sub/c.Jpeg",
                                   shoot / "sub/deeper/d.tif", shoot / "z.webp"}));
}

TEST(CollectInputs, DuplicatesByStandardizedPathKeepTheirFirstPosition) {
  TempDir dir;
  dir.write("a.jpg");
  dir.write("sub/b.png");
  EXPECT_EQ(collectIn(dir, {"sub/b.png", "a.jpg", "./a.jpg", "sub/../a.jpg", ".", "sub//b.png"}),
            (std::vector<fs::path>{dir / "sub/b.png", dir / "a.jpg"}));
}

TEST(CollectInputs, NamedFilesAreJudgedByExtensionOnlyAndDotFilesNamedDirectlyAreTaken) {
  TempDir dir;
  dir.write(".hidden.jpg");
  dir.write("notes.txt");
  dir.write("photo.jpg.bak");
  dir.write("garbage.jpg", "not an image");
  std::filesystem::create_directory(dir / "folder.jpg");  // a folder named like an image is searched
  dir.write("folder.jpg/inner.gif");
  EXPECT_EQ(collectIn(dir, {".hidden.jpg", "notes.txt", "photo.jpg.bak", "garbage.jpg", "folder.jpg"}),
            (std::vector<fs::path>{dir / ".hidden.jpg", dir / "garbage.jpg", dir / "folder.jpg/inner.gif"}));
}

// A path that names nothing is passed over and handed back as typed, in
// order, once for each time it was typed; what exists is still collected.
TEST(CollectInputs, MissingPathsComeBackAsTyped) {
  TempDir dir;
  dir.write("a.jpg");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const CollectedInputs result = collectInputs({"gone.png", "a.jpg", "no/such/folder", "gone.png"});
  fs::current_path(previous);
  EXPECT_EQ(result.files, (std::vector<fs::path>{dir / "a.jpg"}));
  EXPECT_EQ(result.missing, (std::vector<std::string>{"gone.png", "no/such/folder", "gone.png"}));
}

TEST(CollectInputs, LinkedFoldersAreNotEnteredSoLoopsEnd) {
  TempDir dir;
  dir.write("tree/a.jpg");
  fs::create_directory_symlink(dir / "tree", dir / "tree/loop");
  fs::create_directory_symlink(dir / "tree", dir / "tree/loop.jpg");
  fs::create_symlink(dir / "tree/a.jpg", dir / "tree/link.png");
  EXPECT_EQ(collectIn(dir, {"tree"}),
            (std::vector<fs::path>{dir / "tree/a.jpg", dir / "tree/link.png", dir / "tree/loop.jpg"}));
}

TEST(CollectInputs, TildeExpandsToTheHomeFolder) {
  TempDir dir;
  dir.write("home/pics/a.png");
  const char* previous = std::getenv("HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  const auto result = collectInputs({"~/pics/a.png", "~", "~nosuchuser-tessaline/a.png"});
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(result.files, (std::vector<fs::path>{dir / "home/pics/a.png"}));
  EXPECT_EQ(result.missing, (std::vector<std::string>{"~nosuchuser-tessaline/a.png"}));
}

// 300 folders of 20-character names: a path of over 6,000 bytes, beyond
// PATH_MAX, found like any other.
TEST(CollectInputs, FoldersOfAnyDepthAreSearched) {
  TempDir dir;
  dir.write("tree/top.jpg");
  const testing::NestedFolders nested(dir / "tree", 300, "a-folder-of-20-chars");
  ASSERT_GT(nested.path().string().size(), 6000u);
  nested.moveIn(dir.write("deep.png"), "deep.png");
  nested.moveIn(dir.write("deeper.gif"), "z.gif");
  EXPECT_EQ(collectIn(dir, {"tree"}),
            (std::vector<fs::path>{nested.path() / "deep.png", nested.path() / "z.gif", dir / "tree/top.jpg"}));
  // A path that long named directly is taken too.
  EXPECT_EQ(collectIn(dir, {(nested.path() / "deep.png").string()}),
            (std::vector<fs::path>{nested.path() / "deep.png"}));
}

// The output folder, wherever a search meets it, is neither listed (even when
// named like an image) nor entered; a file in it named directly is taken.
TEST(CollectInputs, TheOutputFolderIsLeftOutOfSearches) {
  TempDir dir;
  for (const char* name : {"g/a.jpg", "g/web.png/a-tessaline.jpeg", "g/web.png/sub/b.png", "g/other/c.png"}) {
    dir.write(name);
  }
  const auto output = platform::identityOf(dir / "g/web.png");
  ASSERT_TRUE(output);
  const auto collectLeavingOut = [&](const std::vector<std::string>& paths) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    auto result = collectInputs(paths, output);
    fs::current_path(previous);
    return result.files;
  };
  EXPECT_EQ(collectLeavingOut({"g"}), (std::vector<fs::path>{dir / "g/a.jpg", dir / "g/other/c.png"}));
  EXPECT_EQ(collectLeavingOut({"g/web.png/a-tessaline.jpeg", "g"}),
            (std::vector<fs::path>{dir / "g/web.png/a-tessaline.jpeg", dir / "g/a.jpg", dir / "g/other/c.png"}));
  // Without an output folder to leave out, everything is found as before.
  EXPECT_EQ(collectIn(dir, {"g"}).size(), 5u);
}

TEST(CollectInputs, UnreadableFolderContributesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  dir.write("locked/a.jpg");
  fs::permissions(dir / "locked", fs::perms::none);
  EXPECT_TRUE(collectIn(dir, {"locked"}).empty());
}

}  // namespace
}  // namespace tessaline
