// The committed sheet: exactly what draw_sheet draws, and drawn so that a
// wrong mask, a shifted frame or a swapped frame shows on the page.

#include <gtest/gtest.h>

#include <queue>
#include <set>

#include "expected_page.h"
#include "page_layout.h"
#include "process.h"
#include "test_support.h"

namespace {

TEST(Sheet, CommittedFileIsWhatDrawSheetDraws) {
  TempDir dir;
  draw_sheet(dir / "sheet.bmp");
  std::string drawn = read_file(dir / "sheet.bmp");
  ASSERT_FALSE(drawn.empty());
  EXPECT_TRUE(drawn == read_file(committed_sheet()))
      << "data/sheet.bmp is not what data/draw_sheet.cpp draws; run draw_sheet data/sheet.bmp";
}

uint32_t le32(const std::string &b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

TEST(Sheet, IsAClassic24BitBmpOfTheGridsSize) {
  std::string b = read_file(committed_sheet());
  ASSERT_GE(b.size(), 54u);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 14), 40u) << "header size";
  EXPECT_EQ(le32(b, 18), static_cast<uint32_t>(sheet_grid().w));
  EXPECT_EQ(le32(b, 22), static_cast<uint32_t>(sheet_grid().h));
  EXPECT_EQ(uint8_t(b[28]), 24) << "bits per pixel";
  EXPECT_EQ(le32(b, 30), 0u) << "compression";
}

// One frame of the sheet as the library decodes it.
struct FrameView {
  std::string name;
  int size;
  std::vector<uint32_t> px;  // 0xRRGGBB
  static constexpr uint32_t kMask = 0xff00ff;  // the library's mask colour at 32 bits
  bool masked(int x, int y) const { return px[y * size + x] == kMask; }
};

std::vector<FrameView> frames_of(const std::string &path) {
  Sheet sheet;
  std::vector<FrameView> frames;
  EXPECT_TRUE(sheet_read(path, &sheet));
  if (sheet.pixels.w == 0) return frames;
  for (const SheetFrame &c : sheet_frames()) {
    FrameView f{c.name(), c.size, {}};
    for (int y = 0; y < c.size; ++y)
      for (int x = 0; x < c.size; ++x) f.px.push_back(sheet.pixels.at(c.sheet_x + x, c.sheet_y + y));
    frames.push_back(f);
  }
  return frames;
}

TEST(Sheet, EveryFrameShowsMaskAndOffsetFaults) {
  std::vector<FrameView> frames = frames_of(committed_sheet());
  ASSERT_EQ(frames.size(), 11u);
  std::set<std::vector<uint32_t>> distinct;
  for (const FrameView &f : frames) {
    SCOPED_TRACE(f.name);
    distinct.insert(f.px);
    const int n = f.size;
    // Opaque pixels on all four edges: a frame shifted or cut by one pixel
    // loses or gains a visible row or column.
    bool top = false, bottom = false, left = false, right = false;
    for (int i = 0; i < n; ++i) {
      top |= !f.masked(i, 0);
      bottom |= !f.masked(i, n - 1);
      left |= !f.masked(0, i);
      right |= !f.masked(n - 1, i);
    }
    EXPECT_TRUE(top && bottom && left && right) << top << bottom << left << right;
    // Mask pixels around the sprite (reached from the edge) and inside it
    // (holes, not reached from the edge through mask pixels).
    std::vector<bool> outside(n * n, false);
    std::queue<std::pair<int, int>> todo;
    for (int i = 0; i < n; ++i)
      for (auto [x, y] : {std::pair{i, 0}, {i, n - 1}, {0, i}, {n - 1, i}})
        if (f.masked(x, y) && !outside[y * n + x]) outside[y * n + x] = true, todo.push({x, y});
    while (!todo.empty()) {
      auto [x, y] = todo.front();
      todo.pop();
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        int u = x + dx, v = y + dy;
        if (u < 0 || v < 0 || u >= n || v >= n || outside[v * n + u] || !f.masked(u, v)) continue;
        outside[v * n + u] = true;
        todo.push({u, v});
      }
    }
    int around = 0, holes = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        if (f.masked(x, y)) (outside[y * n + x] ? around : holes)++;
    EXPECT_GT(around, 0);
    EXPECT_GT(holes, 0);
    // No opaque pixel is pure black: it could not be told from the
    // background a mask pixel leaves.
    for (uint32_t p : f.px) EXPECT_TRUE(p == FrameView::kMask || p != 0);
  }
  EXPECT_EQ(distinct.size(), frames.size()) << "two frames are alike: a swap would not show";
}

}  // namespace

#include "png_file.h"

namespace {

// The README's pictures of the two pages are what the committed sheet gives.
TEST(ReadmePictures, ShowTheExpectedPages) {
  Sheet sheet;
  ASSERT_TRUE(sheet_read(committed_sheet(), &sheet));
  for (Program p : kPrograms) {
    SCOPED_TRACE(program_name(p));
    Image shown;
    std::string error;
    const Image expected = expected_page(sheet, p);
    // The Linux page, and the Windows build's page under Wine.
    for (std::string picture : {std::string("doc/") + program_name(p) + "-page.png",
                                std::string("doc/windows/") + program_name(p) + ".png"}) {
      ASSERT_TRUE(read_png(project_file(picture), &shown, &error)) << error;
      EXPECT_TRUE(pages_equal(shown, expected, program_name(p)))
          << picture << ": refresh it from the pages that tools/show_pages.sh or "
          << "windows/verdict.sh save";
    }
  }
}

}  // namespace
