# Every third-party library the system links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenGL REQUIRED)
find_package(absl REQUIRED)

pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  luajit physfs INIReader glew freetype2 libpng zlib liblzma libarchive
  openal vorbisfile ogg openssl sdl2 x11 uuid qrcodegencpp nlohmann_json protobuf cpp-httplib)
# Script regular expressions: bounded matching that never recurses on the stack.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_program(PROTOC_EXECUTABLE protoc REQUIRED)

add_library(vantorel_deps INTERFACE)
target_link_libraries(vantorel_deps INTERFACE
  PkgConfig::DEPS PkgConfig::PCRE2 fmt::fmt spdlog::spdlog OpenGL::GL Threads::Threads dl
  absl::btree absl::flat_hash_map absl::flat_hash_set absl::any_invocable)
target_include_directories(vantorel_deps INTERFACE /usr/include/utf8cpp)
target_compile_definitions(vantorel_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
