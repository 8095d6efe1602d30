// The program's ICO decoder against gdk-pixbuf's ICO loader on the same
// bytes. `icon_decoding --check` compares their pixels instead of timing
// them and prints one JSON object per case; any other arguments go to
// Google Benchmark.
//
// gdk-pixbuf picks its own image from a multi-image file, so the check
// decodes, on our side, the entry of the size gdk-pixbuf returned. Its ICO
// loader cannot read PNG entries at all; for the PNG case its PNG loader
// reads the entry's embedded PNG stream instead, the nearest it offers.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/graphics/ico_decoder.h"
#include "tests/gdk_pixbuf_reference.h"
#include "tests/unit/ico_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Xvfb's screen, as the benchmarks' desktop runs it.
constexpr int kScreenDepth = 24;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t Le(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// The data of directory entry `index` of `file`.
Bytes EntryData(const Bytes& file, std::size_t index) {
  const std::uint32_t size = Le(file, icotest::EntrySizeAt(index), 4);
  const std::uint32_t offset = Le(file, icotest::EntryOffsetAt(index), 4);
  if (offset + std::size_t{size} > file.size()) throw std::runtime_error("entry past the end");
  return Bytes(file.begin() + offset, file.begin() + offset + size);
}

// A file holding only directory entry `index` of `file`, its data and
// directory fields unchanged.
Bytes SingleEntry(const Bytes& file, std::size_t index) {
  const std::size_t at = icotest::DirEntryAt(index);
  icotest::Entry entry;
  entry.data = EntryData(file, index);
  entry.width = file.at(at);
  entry.height = file.at(at + 1);
  entry.colours = file.at(at + 2);
  entry.planes = static_cast<std::uint16_t>(Le(file, at + 4, 2));
  entry.bitCount = static_cast<std::uint16_t>(Le(file, at + 6, 2));
  return icotest::BuildIco({entry});
}

std::size_t FindEntry(const Bytes& file, int width, int bitCount) {
  const auto entries = platform::graphics::ListEntries(file);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].width == width && entries[i].bitCount == bitCount) return i;
  }
  throw std::runtime_error("no " + std::to_string(width) + " px " + std::to_string(bitCount) +
                           "-bit entry");
}

struct Case {
  std::string name;
  Bytes bytes;
  // What gdk-pixbuf reads, when not `bytes` through its ICO loader.
  const char* gdkType = "ico";
  Bytes gdkBytes;

  const Bytes& GdkBytes() const { return gdkBytes.empty() ? bytes : gdkBytes; }
};

std::vector<Case> Cases() {
  const std::string dir = RESOURCES_DIR;
  const Bytes main = ReadFile(dir + "/mainicon.ico");
  return {
      {"trayimage 22x22 4-bit", ReadFile(dir + "/trayimage.ico"), "ico", {}},
      {"mainicon six images", main, "ico", {}},
      {"256x256 PNG entry", SingleEntry(main, FindEntry(main, 256, 32)), "png",
       EntryData(main, FindEntry(main, 256, 32))},
      {"48x48 32-bit entry", SingleEntry(main, FindEntry(main, 48, 32)), "ico", {}},
  };
}

platform::graphics::Image GdkDecode(const char* type, const Bytes& file) {
  return reference::Decode(type, file);
}

// What the timed gdk-pixbuf run does: decode, and drop the pixbuf.
void GdkLoadOnly(const char* type, const Bytes& file) {
  benchmark::DoNotOptimize(reference::Load(type, file));
}

// Pixels that differ; fully transparent pixels are compared by alpha only,
// since their colour is invisible and the decoders need not agree on it.
long Differing(const platform::graphics::Image& a, const platform::graphics::Image& b) {
  long n = 0;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    const bool clear = a.rgba[i + 3] == 0 && b.rgba[i + 3] == 0;
    if (clear ? false : std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0) ++n;
  }
  return n;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  return out + "\"";
}

int Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const platform::graphics::Image ours = platform::graphics::DecodeChosen(c.bytes, kScreenDepth);
    std::string line = "{\"case\": " + Quote(c.name) + ", \"ours\": [" +
                       std::to_string(ours.width) + ", " + std::to_string(ours.height) + "]";
    try {
      const platform::graphics::Image gdk = GdkDecode(c.gdkType, c.GdkBytes());
      line += ", \"gdk_loader\": " + Quote(c.gdkType) + ", \"gdk\": [" + std::to_string(gdk.width) +
              ", " + std::to_string(gdk.height) + "]";
      // Our decoding of the image gdk-pixbuf chose: the deepest entry of
      // its size.
      const auto entries = platform::graphics::ListEntries(c.bytes);
      std::optional<std::size_t> same;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].width == gdk.width && entries[i].height == gdk.height &&
            (!same || entries[i].bitCount > entries[*same].bitCount)) {
          same = i;
        }
      }
      if (same) {
        const platform::graphics::Image mine = platform::graphics::DecodeEntry(c.bytes, *same);
        line += ", \"differing\": " + std::to_string(Differing(mine, gdk)) +
                ", \"pixels\": " + std::to_string(static_cast<long>(gdk.width) * gdk.height);
      } else {
        line += ", \"error\": \"gdk-pixbuf returned a size the file does not hold\"";
      }
    } catch (const std::exception& e) {
      line += std::string(", \"error\": ") + Quote(e.what());
    }
    if (std::strcmp(c.gdkType, "ico") != 0) {
      try {
        GdkDecode("ico", c.bytes);
      } catch (const std::exception& e) {
        line += std::string(", \"ico_error\": ") + Quote(e.what());
      }
    }
    std::printf("%s}\n", line.c_str());
  }
  return 0;
}

}  // namespace

// A sample file missing or without the entry a case needs is said in one
// line and an exit status, not left to std::terminate.
int main(int argc, char** argv) try {
  const std::vector<Case> cases = Cases();
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) return Check(cases);
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(("ours/" + c.name).c_str(), [&c](benchmark::State& state) {
      for (auto _ : state)
        benchmark::DoNotOptimize(platform::graphics::DecodeChosen(c.bytes, kScreenDepth));
    });
    benchmark::RegisterBenchmark(("gdk-pixbuf/" + c.name).c_str(), [&c](benchmark::State& state) {
      for (auto _ : state) GdkLoadOnly(c.gdkType, c.GdkBytes());
    });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "icon_decoding: %s\n", e.what());
  return 1;
}
