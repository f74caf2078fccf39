// Writes a package's code into the package-format marker of a program file, in place of the
// code the build left there. The file is rewritten whole through a temporary file beside it,
// so it is never left half-written.
//   set_bundle_marker <program file> <DEB|RPM|APP|MSI|NSS>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/app_settings.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <program file> <code>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (auto ok = kestrova::set_bundle_marker(bytes, argv[2]); !ok) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), ok.error().message.c_str());
    return 1;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 1;
  const std::string temporary = path + ".marker-tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::fprintf(stderr, "%s: cannot be written\n", temporary.c_str());
      std::remove(temporary.c_str());
      return 1;
    }
  }
  if (chmod(temporary.c_str(), info.st_mode & 07777) != 0 ||
      std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot be replaced\n", path.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
