// SVG pictures from a repository are drawn from their own bytes only: no file
// they name is ever opened. Every "CANARY" in the input becomes the path of a
// folder of bait files (a picture, a style sheet, an SVG and a text) that is
// watched for any open or read while the picture is rendered.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_targets.h"
#include "preview/load.h"
#include "preview/svg.h"
#include "support.h"

namespace fuzz {

namespace {

// A 1x1 red PNG.
constexpr unsigned char kRedPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
    0xdd, 0x8d, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

struct Bait {
  std::string folder;
  int watch = -1;

  Bait() {
    char pattern[] = "/tmp/vantrel-svg-bait-XXXXXX";
    const char* made = mkdtemp(pattern);
    check(made != nullptr, "the bait folder can be made");
    folder = made;
    const auto put = [&](const char* name, std::string_view bytes) {
      std::ofstream(folder + "/" + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    put("canary.png", std::string_view(reinterpret_cast<const char*>(kRedPng), sizeof kRedPng));
    put("canary.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect id='a' width='8' height='8' "
        "fill='red'/></svg>");
    put("canary.css", "rect { fill: red }");
    put("canary.txt", "bait");
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    check(watch >= 0, "the bait folder can be watched");
    check(inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_ACCESS) >= 0, "the bait folder can be watched");
  }
  ~Bait() {
    close(watch);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  static Bait& instance() {
    static Bait b;
    return b;
  }

  // Whether anything in the folder was opened or read since the last call.
  bool touched() const {
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (read(watch, buf, sizeof buf) > 0) any = true;
    return any;
  }
};

}  // namespace

int svg_refs(const std::uint8_t* data, std::size_t size) {
  Bait& bait = Bait::instance();
  std::string svg(text(data, size));
  if (svg.size() > preview::SVG_LIMIT) return 0;
  const std::string prefix = bait.folder + "/canary";
  for (std::size_t at = svg.find("CANARY"); at != std::string::npos; at = svg.find("CANARY", at + prefix.size()))
    svg.replace(at, 6, prefix);
  bait.touched();
  const auto rendered = preview::render_svg(svg);
  check(!bait.touched(), "rendering an SVG opened a file it names");
  if (const auto* r = std::get_if<preview::SvgRender>(&rendered)) {
    check(r->image != nullptr, "a rendered picture has pixels");
    check(r->image->width() >= 1 && r->image->height() >= 1, "a rendered picture has pixels");
  }
  return 0;
}

}  // namespace fuzz
