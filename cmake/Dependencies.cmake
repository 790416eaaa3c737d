# Every library here is a Debian package that scripts/setup installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PNG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# litehtml lays out the island's HTML (its parser, gumbo, comes along). The package's imported
# target names no include directory, and its headers include each other by bare name.
find_package(litehtml REQUIRED CONFIG)
find_path(LITEHTML_INCLUDE_DIR litehtml.h PATH_SUFFIXES litehtml REQUIRED)
set_property(TARGET litehtml APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${LITEHTML_INCLUDE_DIR})

if(NEROLET_TESTS)
  find_package(GTest REQUIRED)
endif()
if(NEROLET_BENCH)
  find_package(benchmark REQUIRED)
endif()
