// An ecCodes table alias file of arbitrary content, next to a real directory,
// an alias chain and an alias that names itself.
#include <cstddef>
#include <cstdint>

#include "core/error.hpp"
#include "core/tables/definitions.hpp"
#include "scratch_dir.hpp"

namespace {

std::string make_versions() {
    const std::string dir = quorva::fuzz::scratch_subdir("versions");
    quorva::fuzz::scratch_subdir("versions/38");
    const auto text = [](const char* name, const char* content) {
        const std::string_view bytes(content);
        quorva::fuzz::write_scratch_file(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                         quorva::fuzz::scratch_dir() + "/versions");
    };
    text("37", "38\n");
    text("36", "37");
    text("self", "self");
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = make_versions();
    const std::string path = quorva::fuzz::write_scratch_file("alias", data, size, dir);
    try {
        (void)quorva::resolve_eccodes_table_dir(path);
    } catch (const quorva::BufrError&) {
    }
    return 0;
}
