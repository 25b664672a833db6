// The preview load job on real repositories: size limits before reading,
// what is never read (links, FIFOs, devices), the pixel and allocation
// checks before decoding, scaling, SVG rendering without external
// references, and the failure texts.

#include "preview/load.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "preview/testing/pictures.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace preview {
namespace {

using namespace std::chrono_literals;
using testing_support::TempRepo;

// Runs the job on its own thread; a load that does not end in time fails the
// test instead of hanging it.
LoadResult load_within(PreviewRequest request, std::chrono::seconds deadline = 30s) {
  // The thread is detached and may outlive this call, so it shares ownership of the promise. A
  // future taken from a promise doesn't block when destroyed, unlike one from `std::async`, so a
  // stuck load can't hold up the return.
  auto done = std::make_shared<std::promise<LoadResult>>();
  auto future = done->get_future();
  std::thread([done, r = std::move(request)]() mutable { done->set_value(load(std::move(r))); }).detach();
  if (future.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "the load did not end within the deadline";
    // A text, so that the caller's own check still has a valid result to look at and fails with
    // something readable.
    return std::string("(still running)");
  }
  return future.get();
}

std::string text_of(const LoadResult& r) {
  // Lets one `EXPECT_EQ` on text cover both outcomes: a picture where a failure was expected shows
  // up as "(a picture)".
  if (const auto* s = std::get_if<std::string>(&r)) return *s;
  return "(a picture)";
}

std::shared_ptr<const git::Repo> shared_repo(const TempRepo& r) {
  return std::make_shared<const git::Repo>(testing_support::repo_of(r));
}

PreviewRequest file_request(const TempRepo& r, const std::string& rel, bool svg = false) {
  // `load` doesn't look at the key, so the fingerprint 1 is only a filler. With no known size, the
  // limit is left to the reader.
  return PreviewRequest{std::nullopt, PreviewKey::work_tree(r.path() / rel, 1), PreviewSource::file(r.path() / rel),
                        shared_repo(r), svg};
}

PreviewRequest blob_request(const TempRepo& r, const std::string& id, bool svg = false,
                            std::optional<std::uint64_t> known = std::nullopt) {
  return PreviewRequest{known, PreviewKey::blob(id), PreviewSource::blob(id), shared_repo(r), svg};
}

std::string blob_id(const TempRepo& r, const std::string& rel) {
  // "HEAD:path" names the committed blob, so the file has to be committed before this is called.
  // The newline after the id is cut off below, as the id is passed on as it stands.
  std::string id = r.git({"rev-parse", "HEAD:" + rel});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

TEST(PreviewSizeText, DecimalUnitsWithOneDecimal) {
  // The pair 999949 and 999950 sits on either side of the change of unit. 1250 bytes are exactly
  // 1.25 KB, a tie that goes to the even digit, 1.2; 1.35 has no exact double and the nearest one
  // lies slightly above, hence 1.4. The 10^18 case stays in PB because no larger unit follows.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},           {999, "999 B"},         {1000, "1.0 KB"},          {1500, "1.5 KB"},
      {999949, "999.9 KB"}, {999950, "1.0 MB"},     {4194305, "4.2 MB"},       {67108865, "67.1 MB"},
      {1500000000, "1.5 GB"}, {1000000000000000000ull, "1000.0 PB"}, {1250, "1.2 KB"}, {1350, "1.4 KB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
  EXPECT_EQ(too_large_message(67108865), "Too large to preview (67.1 MB)");
}

TEST(PreviewKeys, EqualityAndHashAgree) {
  PreviewKeyHash hash;
  const PreviewKey a = PreviewKey::work_tree("/repo/img/a.png", 7);
  // Backslashes and a doubled slash split into the same components as `a`: "/", "repo", "img",
  // "a.png".
  const PreviewKey same[] = {PreviewKey::work_tree("/repo\\img\\a.png", 7), PreviewKey::work_tree("/repo//img/a.png", 7)};
  for (const auto& k : same) {
    EXPECT_EQ(a, k);
    EXPECT_EQ(hash(a), hash(k));
  }
  // These differ in letter case, in fingerprint and in kind. Only equality is checked, since
  // unequal keys may share a hash.
  const PreviewKey different[] = {PreviewKey::work_tree("/repo/img/A.png", 7), PreviewKey::work_tree("/repo/img/a.png", 8),
                                  PreviewKey::blob("/repo/img/a.png")};
  for (const auto& k : different) EXPECT_FALSE(a == k);
  EXPECT_EQ(PreviewKey::blob("abc"), PreviewKey::blob("abc"));
  EXPECT_FALSE(PreviewKey::blob("abc") == PreviewKey::blob("ABC"));
}

TEST(PreviewLoad, KnownSizeAboveTheLimitFailsWithoutRunningGit) {
  TempRepo r;
  r.write("a.png", testing::solid_png(4, 4, 0x336699ff));
  r.commit_all("picture");
  // Looked up before the trace starts, because the lookup itself runs git and would be counted.
  const std::string id = blob_id(r, "a.png");
  {
    testing_support::GitTrace trace;
    // One byte above each limit. The second size would pass as a raster picture, so it also shows
    // that the `svg` flag picks the limit.
    EXPECT_EQ(text_of(load_within(blob_request(r, id, false, 67108865))), "Too large to preview (67.1 MB)");
    EXPECT_EQ(text_of(load_within(blob_request(r, id, true, 4194305))), "Too large to preview (4.2 MB)");
    EXPECT_EQ(trace.all(), 0);
  }
  // Equal to the limit is allowed.
  auto ok = load_within(blob_request(r, id, false, 67108864));
  // The claimed size is far from that of a 4 x 4 PNG, but `load` only compares it with the limit
  // and then reads the real blob.
  ASSERT_TRUE(std::holds_alternative<Loaded>(ok)) << text_of(ok);
  EXPECT_EQ(std::get<Loaded>(ok).width, 4u);
}

TEST(PreviewLoad, FilesAndBlobsAboveTheLimitAreRefusedWithTheirSize) {
  TempRepo r;
  // A 67 MB PPM: a valid header, then more pixel bytes than the limit allows.
  std::string ppm = "P6\n4096 5462\n255\n";
  // The length includes the header, so the file is exactly one byte above `RASTER_LIMIT`.
  ppm.resize(67108865, '\x7f');
  r.write("big.ppm", ppm);
  // An SVG one byte above its 4 MiB limit.
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><!--";
  svg.resize(4194305 - 4, 'x');
  svg += "--></svg>";
  svg.resize(4194305, ' ');
  r.write("big.svg", svg);
  r.commit_all("large pictures");
  // These requests carry no known size, so the check at the start of `load` is skipped and the
  // number in the message comes from the reader's `TooLarge` failure.
  EXPECT_EQ(text_of(load_within(file_request(r, "big.ppm"))), "Too large to preview (67.1 MB)");
  EXPECT_EQ(text_of(load_within(file_request(r, "big.svg", true))), "Too large to preview (4.2 MB)");
  // Blobs of unknown size: git is stopped after the limit, the size comes from git.
  EXPECT_EQ(text_of(load_within(blob_request(r, blob_id(r, "big.ppm")))), "Too large to preview (67.1 MB)");
  EXPECT_EQ(text_of(load_within(blob_request(r, blob_id(r, "big.svg"), true))), "Too large to preview (4.2 MB)");
}

TEST(PreviewLoad, LinksFifosAndDevicesAreNeverRead) {
  TempRepo r;
  testing_support::TempDir outside;
  r.write("real.png", testing::solid_png(2, 2, 0xff0000ff));
  testing_support::write_file(outside.path() / "elsewhere.png", testing::solid_png(2, 2, 0xff0000ff));
  // /dev/zero never reaches an end, so following this link would read until the size limit and
  // give a different message from the one expected below.
  ASSERT_EQ(::symlink("/dev/zero", (r.path() / "x.svg").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (r.path() / "zero.png").c_str()), 0);
  ASSERT_EQ(::symlink("real.png", (r.path() / "link.png").c_str()), 0);
  // Here the link is a directory in the middle of the path: "dir/elsewhere.png" ends in a regular
  // file, so looking only at the last component would let it through.
  ASSERT_EQ(::symlink(outside.path().c_str(), (r.path() / "dir").c_str()), 0);
  r.commit_all("links");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // deadline in `load_within` turns such a hang into a failure.
  ASSERT_EQ(::mkfifo((r.path() / "pipe.png").c_str(), 0644), 0);
  // The last two cases, a missing file and the work tree's own directory, must end in the same
  // message as the links.
  const std::pair<const char*, bool> cases[] = {
      {"x.svg", true}, {"zero.png", false}, {"link.png", false}, {"dir/elsewhere.png", false}, {"pipe.png", false},
      {"missing.png", false}, {".", false},
  };
  for (const auto& [rel, svg] : cases)
    EXPECT_EQ(text_of(load_within(file_request(r, rel, svg), 10s)), "Can't read the file") << rel;
  // The tracked link's blob is its target's name, rendered as (broken) SVG text.
  EXPECT_TRUE(text_of(load_within(blob_request(r, blob_id(r, "x.svg"), true), 10s)).starts_with("Can't render: "));
  // The same picture through no link loads.
  EXPECT_TRUE(std::holds_alternative<Loaded>(load_within(file_request(r, "real.png"))));
}

TEST(PreviewLoad, UnreadableSourcesSaySo) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("one");
  // A well-formed id that names no object in this repository, so the failure comes from reading
  // it.
  EXPECT_EQ(text_of(load_within(blob_request(r, "0123456789abcdef0123456789abcdef01234567"))), "Can't read the file");
  auto no_repo = blob_request(r, "0123456789abcdef0123456789abcdef01234567");
  // Without a repository, a blob request is answered as unreadable before any read is tried.
  no_repo.repo = nullptr;
  EXPECT_EQ(text_of(load_within(no_repo)), "Can't read the file");
}

TEST(PreviewLoad, TextNamedAsAPictureIsNotAnImageFormat) {
  TempRepo r;
  r.write(".gitattributes", "fake.png binary\n");
  r.write("fake.png", "just some text, not a picture\n");
  r.write("empty.png", "");
  r.commit_all("fake");
  // `load_raster` passes on only the bytes, so the .png ending counts for nothing. The empty file
  // is read successfully and fails at the same step, as no format matches zero bytes.
  const char* want = "Not an image format Vantrel can show";
  EXPECT_EQ(text_of(load_within(blob_request(r, blob_id(r, "fake.png")))), want);
  EXPECT_EQ(text_of(load_within(file_request(r, "fake.png"))), want);
  EXPECT_EQ(text_of(load_within(file_request(r, "empty.png"))), want);
  // The same text as SVG is a parse failure of the renderer.
  EXPECT_TRUE(text_of(load_within(file_request(r, "fake.png", true))).starts_with("Can't render: "));
}

TEST(PreviewLoad, HeadersClaimingHugeSizesStopBeforeDecoding) {
  TempRepo r;
  // 8000 x 4001 is 32008000 pixels, one row above the limit of 32000000, while 8000 x 4000 meets
  // it exactly.
  r.write("wide.png", testing::png_header(8000, 4001));
  r.write("edge.png", testing::png_header(8000, 4000));
  std::string ff = "farbfeld";
  // The explicit length is needed because the bytes contain NULs, at which a plain literal would
  // stop. 0x000186a0 is 100000. The 16 header bytes are enough for `farbfeld_dimensions`, which
  // doesn't ask for pixel data.
  ff += std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8);  // 100000 x 100000
  r.write("huge.ff", ff);
  // 4000 x 4000 Radiance: under the pixel limit, over the decoding allowance.
  r.write("huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4000 +X 4000\n");
  // OpenEXR: a header with nothing but a data window of 100000 x 100000.
  auto le = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // The window's corners are inclusive, so 0 to 99999 means 100000 columns and rows. The 16 is the
  // byte size of the four 32-bit corner values that follow.
  r.write("huge.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + std::string("dataWindow\0box2i\0", 17) + le(16) +
                          le(0) + le(0) + le(99999) + le(99999) + std::string(1, '\0'));
  EXPECT_EQ(text_of(load_within(file_request(r, "huge.exr"))), "Too large to preview (100000\u00d7100000)");
  EXPECT_EQ(text_of(load_within(file_request(r, "wide.png"))), "Too large to preview (8000\u00d74001)");
  EXPECT_EQ(text_of(load_within(file_request(r, "huge.ff"))), "Too large to preview (100000\u00d7100000)");
  // At the pixel limit the decoder is asked, and fails on the missing data.
  EXPECT_TRUE(text_of(load_within(file_request(r, "edge.png"))).starts_with("Can't decode: "));
  // 4000 x 4000 is 16000000 pixels, which passes `MAX_PIXELS`, but at the 20 bytes per pixel
  // reported by `hdr_dimensions` decoding needs 320000000 bytes.
  EXPECT_EQ(text_of(load_within(file_request(r, "huge.hdr"))),
            "Can't decode: the picture needs 320000000 bytes to decode, more than the allowed 256000000");
}

TEST(PreviewLoad, WidePictureIsStoredScaledDownWithItsOwnSize) {
  TempRepo r;
  r.write("wide.png", testing::solid_png(3200, 960, 0x10c020ff));
  r.write("small.png", testing::solid_png(100, 50, 0x10c020ff));
  r.write("tall.png", testing::solid_png(10, 1000, 0x10c020ff));
  // Each row holds the picture's own size, then the stored frame's. The wide picture is halved on
  // both sides; the tall one is scaled by 0.48, so its width of 4.8 rounds to 5.
  const std::tuple<const char*, std::uint32_t, std::uint32_t, int, int> cases[] = {
      {"wide.png", 3200, 960, 1600, 480}, {"small.png", 100, 50, 100, 50}, {"tall.png", 10, 1000, 5, 480}};
  for (const auto& [rel, w, h, fw_, fh] : cases) {
    auto out = load_within(file_request(r, rel));
    ASSERT_TRUE(std::holds_alternative<Loaded>(out)) << rel << ": " << text_of(out);
    const Loaded& l = std::get<Loaded>(out);
    EXPECT_EQ(l.width, w) << rel;
    EXPECT_EQ(l.height, h) << rel;
    EXPECT_EQ(l.image->width(), fw_) << rel;
    EXPECT_EQ(l.image->height(), fh) << rel;
    EXPECT_EQ(l.image->byte_count(), std::uint64_t(fw_) * std::uint64_t(fh) * 4) << rel;
    // The picture was made from an RGBA value and is read back as ARGB, so 0x10c020ff turns into
    // 0xff10c020. A solid colour survives scaling unchanged, which allows an exact comparison.
    EXPECT_EQ(l.image->argb(fw_ / 2, fh / 2), 0xff10c020u) << rel;
  }
}

std::string svg_of(const std::string& size, const std::string& body = "") {
  // `size` goes in as raw attributes. The xlink prefix is declared here because the external
  // reference test uses `xlink:href`, and an undeclared prefix isn't valid namespaced XML.
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " + size + ">" + body +
         "</svg>";
}

TEST(PreviewLoad, SvgIsRenderedAtTheScaleThatFits) {
  TempRepo r;
  // Small pictures are expected at four times their size, even where more would fit; 1920 x 1080
  // is limited by the height of 480. Fractions in the frame go up: 853.33 becomes 854, and 2.4 x 4
  // = 9.6 becomes 10. The reported size is rounded to the nearest instead, so 10.5 x 2.4 is given
  // as 11 x 2.
  const std::tuple<std::string, std::uint32_t, std::uint32_t, int, int> cases[] = {
      {"width='100' height='50'", 100, 50, 400, 200},
      {"width='1920' height='1080'", 1920, 1080, 854, 480},
      {"width='3' height='7'", 3, 7, 12, 28},
      {"viewBox='0 0 30 20'", 30, 20, 120, 80},
      {"width='10.5' height='2.4'", 11, 2, 42, 10},
  };
  int n = 0;
  for (const auto& [size, w, h, fw_, fh] : cases) {
    const std::string rel = "p" + std::to_string(n++) + ".svg";
    r.write(rel, svg_of(size, "<rect width='100%' height='100%' fill='#0000ff'/>"));
    auto out = load_within(file_request(r, rel, true));
    ASSERT_TRUE(std::holds_alternative<Loaded>(out)) << size << ": " << text_of(out);
    const Loaded& l = std::get<Loaded>(out);
    EXPECT_EQ(l.width, w) << size;
    EXPECT_EQ(l.height, h) << size;
    EXPECT_EQ(l.image->width(), fw_) << size;
    EXPECT_EQ(l.image->height(), fh) << size;
    // The rectangle covers the whole picture, so the centre must be opaque blue at whatever scale
    // was chosen.
    EXPECT_EQ(l.image->argb(fw_ / 2, fh / 2), 0xff0000ffu) << size;
  }
}

TEST(PreviewLoad, SvgLoadsNoExternalReference) {
  TempRepo r;
  testing_support::TempDir outside;
  const std::string red = testing::solid_png(10, 10, 0xff0000ff);
  testing_support::write_file(outside.path() / "red.png", red);
  r.write("red.png", red);
  // Four 10 x 10 images side by side: an absolute path, a file URL, a path
  // next to the picture, and the same picture embedded as a data URL.
  static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Base64 turns three bytes into four characters of six bits each. When one byte is left over,
  // the missing bits stay zero and "==" fills the group; two left over need a single "=".
  for (std::size_t i = 0; i < red.size(); i += 3) {
    std::uint32_t v = std::uint32_t(std::uint8_t(red[i])) << 16;
    if (i + 1 < red.size()) v |= std::uint32_t(std::uint8_t(red[i + 1])) << 8;
    if (i + 2 < red.size()) v |= std::uint8_t(red[i + 2]);
    b64 += B64[(v >> 18) & 63];
    b64 += B64[(v >> 12) & 63];
    b64 += i + 1 < red.size() ? B64[(v >> 6) & 63] : '=';
    b64 += i + 2 < red.size() ? B64[v & 63] : '=';
  }
  const std::string abs = (outside.path() / "red.png").string();
  // All four point to the same red picture, so an image that got loaded would show up as red
  // whichever way it was reached.
  const std::string hrefs[] = {abs, "file://" + abs, "red.png", "data:image/png;base64," + b64};
  std::string body;
  for (int k = 0; k < 4; ++k)
    body += "<image x='" + std::to_string(10 * k) + "' y='0' width='10' height='10' xlink:href='" + hrefs[k] + "'/>";
  r.write("refs.svg", svg_of("width='40' height='10'", body));
  auto out = load_within(file_request(r, "refs.svg", true));
  ASSERT_TRUE(std::holds_alternative<Loaded>(out)) << text_of(out);
  const auto& image = std::get<Loaded>(out).image;
  // 40 units at scale 4. The pixel positions below rely on this: image k covers 40 columns and has
  // its centre at 40 * k + 20.
  ASSERT_EQ(image->width(), 160);
  // An alpha of zero means nothing was painted there.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(image->argb(40 * k + 20, 20) >> 24, 0u) << hrefs[k];
  // The embedded copy does appear, which proves that images are drawn at all and that the three
  // gaps come from the references being left alone.
  EXPECT_EQ(image->argb(140, 20), 0xffff0000u);
}

TEST(PreviewLoad, SvgTextIsDrawnWithTheSystemFonts) {
  TempRepo r;
  r.write("text.svg", svg_of("width='60' height='20'",
                             "<text x='2' y='16' font-family='sans-serif' font-size='16' fill='#000000'>Abc</text>"));
  auto out = load_within(file_request(r, "text.svg", true));
  ASSERT_TRUE(std::holds_alternative<Loaded>(out)) << text_of(out);
  const auto& image = std::get<Loaded>(out).image;
  // The glyph shapes depend on the fonts installed, so the test counts clearly covered pixels
  // instead of comparing exact ones. Nothing but the text is drawn, so those pixels can only come
  // from it.
  int inked = 0;
  for (int y = 0; y < image->height(); ++y)
    for (int x = 0; x < image->width(); ++x) inked += (image->argb(x, y) >> 24) > 128;
  EXPECT_GT(inked, 100);
}

TEST(PreviewLoad, SvgFailuresAndCompressedSvg) {
  TempRepo r;
  r.write("bad.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect></svg");
  // Neither width and height nor a viewBox, so there is no size to work from, although the XML
  // itself is well formed.
  r.write("nosize.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect width='5' height='5'/></svg>");
  r.write("plain.svg", svg_of("width='20' height='10'", "<rect width='20' height='10' fill='#00ff00'/>"));
  // Needs gzip on the machine running the test. `-n` leaves the file name and time out of the
  // header, and the single quotes keep paths with spaces in one piece.
  ASSERT_EQ(std::system(("gzip -n -c '" + (r.path() / "plain.svg").string() + "' > '" + (r.path() / "packed.svgz").string() + "'").c_str()), 0);
  EXPECT_TRUE(text_of(load_within(file_request(r, "bad.svg", true))).starts_with("Can't render: "));
  EXPECT_EQ(text_of(load_within(file_request(r, "nosize.svg", true))), "Can't render: invalid size");
  auto packed = load_within(file_request(r, "packed.svgz", true));
  ASSERT_TRUE(std::holds_alternative<Loaded>(packed)) << text_of(packed);
  EXPECT_EQ(std::get<Loaded>(packed).width, 20u);
  // The centre of the 80 x 40 frame, which is the 20 x 10 picture at scale 4; green there shows
  // that the unpacked content was really drawn.
  EXPECT_EQ(std::get<Loaded>(packed).image->argb(40, 20), 0xff00ff00u);
}

}  // namespace
}  // namespace preview
