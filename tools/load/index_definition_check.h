// The loader's check of an index definition before anything is written: the
// file INDEX.ifs (when it holds a line) else INDEX.fst, "@name" lines taken
// from name.ifs / name.fst of the same folder, each line of the form
// "IDENTIFIER METHOD FORMAT" (one blank apart; identifier from 1 up, method
// 0 to 9; in an .ifs the identifier followed by ",tag,tag..."), and each
// format checked by a caller's function. The library itself takes a bad line
// as an empty one; the loader refuses the definition instead, naming the line.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tolma_load {

// INDEX without a trailing ".fst" or ".ifs" (any letter case), so that both
// "idx/marc21" and "idx/marc21.fst" name the same definition.
std::string IndexDefinitionBase(const std::string& index);

// The path of base + extension: the name as given, else the one name in its
// folder that differs only in letter case; empty when there is none.
std::string FindDefinitionFile(const std::string& base, const std::string& extension);

// A format's fault, or empty when the format is sound.
using TFormatCheck = std::function<std::string(const std::string& format)>;

struct TDefinitionLine {
    std::string File;
    int Line = 0;  // from 1
    std::string Format;
};

// Reads and checks the definition named by base. False with error ("FILE:
// line N: reason", or why no definition was found) at the first fault.
bool CheckIndexDefinition(const std::string& base, const TFormatCheck& checkFormat, std::vector<TDefinitionLine>& lines,
                          std::string& error);

}  // namespace tolma_load
