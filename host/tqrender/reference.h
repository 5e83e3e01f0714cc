// What the shaders are, from their declarations alone (no library is
// loaded): the listing of --list, the page of --describe and the reference
// of --reference (docs/shaders.md).
#ifndef TQRENDER_REFERENCE_H
#define TQRENDER_REFERENCE_H

#include <string>
#include <vector>

#include "core/declarations.h"

namespace tqrender {

// The shipped declarations (build/host/declarations) and the host's own
// shaders, in the order of the reference.
std::vector<tqhost::DeclarationFile> shippedDeclarations();

// The first sentence of a description: the summary of listings.
std::string summaryOf(const std::string& description);

// A pattern with * or ? is a wildcard matched against the whole name; any
// other is a part of the name. Letter case aside, both.
bool nameMatches(const std::string& name, const std::string& pattern);

// "NAME  SUMMARY" lines of the shaders that match (all for an empty pattern).
std::vector<std::string> listing(const std::vector<tqhost::DeclarationFile>& files, const std::string& pattern);

// One shader's page: library, version, result, description, parameters
// with their meanings and codes. Null when no shader has that name.
const tqhost::Declaration* findShader(const std::vector<tqhost::DeclarationFile>& files, const std::string& name,
                                      const tqhost::DeclarationFile** file = nullptr);
std::string describe(const tqhost::DeclarationFile& file, const tqhost::Declaration& shader);
std::vector<std::string> shaderNames(const std::vector<tqhost::DeclarationFile>& files);
// What tells of a name that is no shader's: the shaders whose names begin
// with it (letter case aside, as --list matches), or a --list pattern that
// finds them when they are many; else the nearest name, for a slip.
std::string unknownShaderHint(const std::vector<tqhost::DeclarationFile>& files, const std::string& name);

// The Markdown reference of every shader.
std::string reference(const std::vector<tqhost::DeclarationFile>& files);

}  // namespace tqrender

#endif
