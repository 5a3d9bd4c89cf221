// Writes the seed files of the cabinet fuzzer's corpus: make_corpus <directory> [cabinet...]
// Stored cabinets made here, and each cabinet named (such as the build's compressed product
// cabinet) behind the same leading bytes.
#include <cstdio>
#include <string>

#include "tests/setup/cab_fixture.h"
#include "tests/support/file_bytes.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_corpus <directory> [cabinet...]\n");
        return 2;
    }
    const std::string dir = argv[1];
    namespace fx = cab_fixture;
    test_files::write_file(dir + "/stored_product", fx::make_program(fx::make_cabinet(fx::product_files())));
    test_files::write_file(dir + "/stored_names",
                           fx::make_program(fx::make_cabinet({{"us\\license.txt", "terms"},
                                                              {"us\\..\\evil", "x"},
                                                              {"prm\\us\\a.hlp", std::string(32800, 'h')},
                                                              {"tamapp\\x", "", 0x61, 0, 0}})));
    for (int i = 2; i < argc; ++i) {
        const auto cabinet = test_files::read_file(argv[i]);
        test_files::write_file(dir + "/compressed_" + std::to_string(i - 1), fx::make_program(cabinet));
    }
    return 0;
}
