// Makes a font directory's module file for the tests: the Windows font file written from a PCF font, with
// the PCF image (least significant byte first) as its "PCF" resource.
// Usage: font_module_maker FONT.pcf BASE OUT.fon
#include <cstdio>
#include <string>
#include <vector>

#include "font_module_fixture.h"
#include "font_record.h"
#include "font_resource_file.h"
#include "heap.h"
#include "pcf_reader.h"

namespace {

std::vector<uint8_t> Read(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: font_module_maker FONT.pcf BASE OUT.fon\n");
    return 2;
  }
  std::vector<uint8_t> pcf = Read(argv[1]);
  FontRecord font;
  InitFontRecord(&font);
  if (pcf.empty() || ReadPcfFontFromBytes(&font, pcf.data(), static_cast<uint32_t>(pcf.size()), 1, 1, 1, 1) != FontOk) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> templ(kFontTemplateBytes, 0);
  templ[0] = 'M';
  templ[1] = 'Z';
  templ[0x3D] = 0x04;
  uint8_t* image = nullptr;
  uint32_t size = 0;
  if (!BuildFontResourceImage(&font, argv[2], 1, templ.data(), kFontTemplateBytes, &image, &size)) {
    std::fprintf(stderr, "cannot write a Windows font of %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> module = WithPcfResource(std::vector<uint8_t>(image, image + size), pcf);
  Xdealloc(image);
  std::FILE* out = std::fopen(argv[3], "wb");
  bool ok = out && std::fwrite(module.data(), 1, module.size(), out) == module.size();
  if (out) ok = std::fclose(out) == 0 && ok;
  return ok ? 0 : 1;
}
