// Build-time tool: compresses a file with Brotli at the highest quality and writes a C++
// header that holds the compressed bytes as static data.
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT_HEADER SYMBOL\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // The extra parentheses keep this from parsing as a function declaration, and {} is the
  // end-of-stream iterator, so the whole file is read.
  std::vector<unsigned char> input((std::istreambuf_iterator<char>(in)), {});
  std::vector<unsigned char> output(BrotliEncoderMaxCompressedSize(input.size()) + 64);
  // Passed as the buffer's capacity; BrotliEncoderCompress overwrites it with the compressed
  // length, which is then used as both the array size and the loop bound.
  size_t out_size = output.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             input.size(), input.data(), &out_size, output.data())) {
    std::fprintf(stderr, "compression failed\n");
    return 1;
  }
  std::ofstream out(argv[2]);
  out << "#pragma once\n#include <array>\n#include <cstdint>\n"
      << "namespace kestrova::embedded {\n"
      << "inline constexpr std::array<std::uint8_t, " << out_size << "> " << argv[3] << "{";
  for (size_t i = 0; i < out_size; ++i)
    out << (i % 16 == 0 ? "\n    " : " ") << int(output[i]) << ",";
  out << "\n};\n}  // namespace kestrova::embedded\n";
  // Exit code 1 if any write to the header failed; 2 is kept for usage errors.
  return out ? 0 : 1;
}
