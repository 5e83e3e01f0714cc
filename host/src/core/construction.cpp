// Scene construction: shader calls by name, lists, frame buffers, output
// statements and pass definitions, as set-up shaders build them.
#include "core/construction.h"
#include "core/names.h"

#include <cstring>

#include "core/database.h"
#include "core/instance.h"
#include "core/log.h"
#include "core/memory.h"

namespace tqhost {

const std::vector<std::string>& frameBufferTypeNames() {
    // A type's index in this table is its bit in miOutputMask. "tag" appears at 12 and 15, and a
    // lookup by name stops at the first one, so the name gives 12.
    static const std::vector<std::string> names = {
        "rgba", "rgba_16", "rgb", "rgb_16", "a", "a_16", "s", "s_16", "vta", "vts", "z", "n",
        "tag", "rgba_fp", "m", "tag", "rgb_fp", "cov", "rgbe", "a_fp", "s_fp", "rgba_h", "rgb_h"};
    return names;
}

std::string Definer::text() const {
    // A definer with no instance shows as "". Otherwise it shows, for example, "instance 'x' (p)",
    // and the parameter part is left out when it is empty.
    if (instance.empty()) return "";
    return "instance '" + shownName(instance) + "'" + (parameter.empty() ? "" : " (" + shownName(parameter) + ")");
}

std::string nameOf(const OutputStatement& s) {
    const std::string name = "output statement (format '" + shownName(s.format) + "', file '" + shownName(s.file) + "')";
    return s.by.instance.empty() ? name : name + " of " + s.by.text();
}

std::string nameOf(const PassDefinition& d) {
    // Both nameOf overloads build the text for messages and add " of " and the definer only when
    // an instance defined the statement.
    const std::string name = (d.merge ? "pass merge into '" : "pass save '") + shownName(d.file) + "'";
    return d.by.instance.empty() ? name : name + " of " + d.by.text();
}

int frameBufferTypeCode(const std::string& name) {
    const auto& names = frameBufferTypeNames();
    // This is a linear search that returns the first match, or -1 for an unknown name.
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return static_cast<int>(k);
    return -1;
}

namespace {

Definer definer(const Instance* by, const std::string& file) {
    // With no instance the definer is empty. Otherwise its parameter is what the instance's
    // stringParameterIn gives for the file name.
    if (!by) return {};
    return Definer{by->name(), by->stringParameterIn(file)};
}

// One item of a type list: its sign, then a type name or "fb" and a number.
bool parseTypeItem(std::string item, miOutputMask& bit, bool& interpolated) {
    // An item with no sign is interpolated, "+" keeps it interpolated, and "-" turns interpolation
    // off.
    interpolated = true;
    if (!item.empty() && (item[0] == '+' || item[0] == '-')) {
        interpolated = item[0] == '+';
        item.erase(0, 1);
    }
    int code = frameBufferTypeCode(item);
    if (code >= 0) {
        // A named type sets one of bits 0 to 22.
        bit = miOutputMask(1) << code;
        return true;
    }
    // Only "fbN" with N from 0 to 31 passes, and a two-digit N may not start with 0. So "fb7" sets
    // bit 39 (32 + 7), while "fb07", "fb32" and "fb" are refused.
    if (item.size() < 3 || item.size() > 4 || item.compare(0, 2, "fb") != 0) return false;
    int k = 0;
    for (size_t i = 2; i < item.size(); ++i) {
        if (item[i] < '0' || item[i] > '9') return false;
        k = k * 10 + (item[i] - '0');
    }
    if (k > 31 || (item.size() == 4 && item[2] == '0')) return false;
    bit = miOutputMask(1) << (32 + k);
    return true;
}

}  // namespace

bool parseTypeList(const std::string& list, miOutputMask& types, miOutputMask& interpolation, std::string& bad) {
    // Both masks are reset, so a failure leaves them at 0 and puts the failing item in `bad`. An
    // empty list or an empty item, such as after a trailing comma, fails as "". For example,
    // "rgba,-z" gives types = bit 0 | bit 10 and interpolation = bit 0.
    types = interpolation = 0;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        miOutputMask bit = 0;
        bool interpolated = true;
        if (!parseTypeItem(item, bit, interpolated)) {
            bad = item;
            types = interpolation = 0;
            return false;
        }
        types |= bit;
        if (interpolated) interpolation |= bit;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

std::vector<std::string> Construction::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The call log is returned as a copy taken under the lock.
    return calls_;
}

void Construction::failNext(const std::string& function, int after) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative `after` counts as 0. With after = 2, two calls go through and the third is made
    // to fail.
    failNext_.emplace_back(function, after < 0 ? 0 : after);
}

bool Construction::called(const char* function) {
    // Every caller already holds mutex_. Only the first entry for the function is checked. While
    // its count is above 0 it is lowered and the call goes on. When the count is 0, the entry is
    // removed and the call fails. For example, after failNext("f", 1), the first call passes and
    // the second fails.
    calls_.push_back(function);
    for (auto it = failNext_.begin(); it != failNext_.end(); ++it) {
        if (it->first != function) continue;
        if (it->second-- > 0) return false;
        failNext_.erase(it);
        calls_.back() += " (made to fail)";
        return true;
    }
    return false;
}

bool Construction::called(const char* function, const std::string& arguments) {
    bool fails = called(function);
    // The arguments go right after the function's name, so the log reads "NAME ARGS (made to
    // fail)".
    calls_.back().insert(std::strlen(function), " " + arguments);
    return fails;
}

void Construction::hostError(const std::string& text) { log_.write(Level::Host, text); }

// Takes over a string handed to the renderer.
bool Construction::take(char* text, const char* function, std::string& out) {
    // Every caller runs this before locking and before called(). A handed string is therefore
    // consumed even when the call is made to fail.
    if (!text) {
        hostError(std::string(function) + ": null string");
        return false;
    }
    // Only a block that memory_ owns is accepted. It is copied into `out` and then released under
    // the file name "renderer".
    if (!memory_.owns(text)) {
        memory_.reportError(std::string(function) +
                            ": a string that is not renderer memory was handed over (handed over twice, "
                            "released by the caller, or never allocated)");
        return false;
    }
    out = text;
    memory_.release("renderer", 0, text);
    return true;
}

bool Construction::knownList(const miDlist* list) const {
    // lists_ owns every list this object created, and a list is known only if its address is found
    // here.
    for (const auto& l : lists_)
        if (l.get() == list) return true;
    return false;
}

std::vector<miTag> Construction::list(miTag head) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<miTag> out;
    // The bound allows at most next_.size() + 1 tags, which is enough for the longest chain of
    // links. A cycle in next_ cannot make the walk run forever.
    for (miTag t = head; t != miNULLTAG && out.size() <= next_.size();) {
        out.push_back(t);
        auto it = next_.find(t);
        t = it == next_.end() ? miNULLTAG : it->second;
    }
    return out;
}

Instance* Construction::function(miTag tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = functions_.find(tag);
    return it == functions_.end() ? nullptr : it->second;
}

const OutputStatement* Construction::output(miTag tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = outputs_.find(tag);
    return it == outputs_.end() ? nullptr : &it->second;
}

std::map<int, UserFrameBuffer> Construction::frameBuffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameBuffers_;
}

const PassDefinition* Construction::pass(miTag tag) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = passes_.find(tag);
    return it == passes_.end() ? nullptr : &it->second;
}

miTag Construction::functionTag(Instance& instance, bool another) {
    std::lock_guard<std::mutex> lock(mutex_);
    return functionTagLocked(instance, another);
}

miTag Construction::functionTagLocked(Instance& instance, bool another) {
    auto it = tagOf_.find(&instance);
    // An instance keeps its first tag unless `another` asks for a new record.
    if (it != tagOf_.end() && !another) return it->second;
    Instance* address = &instance;
    // The database record holds the Instance pointer itself, and functions_ maps the tag back to
    // the instance.
    miTag tag = db_.add(dbTypeFunction, address);
    functions_[tag] = &instance;
    tagOf_.emplace(&instance, tag);  // the first call stays the instance's
    return tag;
}

miBoolean Construction::functionCall(char* name, const std::function<bool(const std::string&)>& declared) {
    std::string shader;
    bool named = take(name, "mi_api_function_call", shader);
    std::lock_guard<std::mutex> lock(mutex_);
    // The shader name is checked only after the induced-failure test, so a call made to fail is
    // still logged.
    if (called("mi_api_function_call", shader) || !named) return miFALSE;
    if (!declared(shader)) {
        hostError("mi_api_function_call: no shader declared as '" + shownName(shader) + "'");
        return miFALSE;
    }
    // A new call drops any unfinished one and starts with a single root frame.
    call_ = ShaderCall{};
    call_.shader = shader;
    frames_.assign(1, Frame{});
    building_ = true;
    return miTRUE;
}

miBoolean Construction::parameterName(char* name) {
    std::string param;
    bool named = take(name, "mi_api_parameter_name", param);
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_parameter_name", param) || !named) return miFALSE;
    // A name is taken only inside a call and never directly inside an array, where elements are
    // counted instead.
    if (!building_ || frames_.back().array) {
        hostError("mi_api_parameter_name: '" + shownName(param) + "' outside a shader call or inside an array");
        return miFALSE;
    }
    frames_.back().name = param;
    return miTRUE;
}

std::string Construction::currentPath() const {
    const Frame& f = frames_.back();
    // In an array the path names its last element, for example "colors[1]" after two new elements,
    // and it is empty before the first. Otherwise the path is "base.name", or just the name at the
    // root.
    if (f.array) return f.count > 0 ? f.base + "[" + std::to_string(f.count - 1) + "]" : std::string();
    if (f.name.empty()) return {};
    return f.base.empty() ? f.name : f.base + "." + f.name;
}

miBoolean Construction::parameterValue(int type, const void* value, const int* size) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string shown = std::to_string(type);
    // For the 4-byte integer types the value's first four bytes are copied into an int only to
    // show it in the call log.
    if ((type == paramTypeBoolean || type == paramTypeInteger || type == paramTypeTag) && value) {
        int v;
        std::memcpy(&v, value, 4);
        shown += " " + std::to_string(v);
    }
    if (called("mi_api_parameter_value", shown)) return miFALSE;
    std::string path = building_ ? currentPath() : std::string();
    // A value needs a current path and a non-null pointer.
    if (path.empty() || !value) {
        hostError("mi_api_parameter_value: no parameter named or no value");
        return miFALSE;
    }
    size_t bytes = 0;
    // Strings are copied as text up to their NUL, and each other type has a fixed byte size. An
    // unknown type is refused.
    switch (type) {
    case paramTypeBoolean:
    case paramTypeInteger:
    case paramTypeTag:
    case paramTypeScalar: bytes = 4; break;
    case paramTypeVector: bytes = sizeof(miVector); break;
    case paramTypeColor: bytes = sizeof(miColor); break;
    case paramTypeString: break;
    default: hostError("mi_api_parameter_value: unknown value type " + std::to_string(type)); return miFALSE;
    }
    // The size argument is optional, but when it is given it must equal the type's size.
    if (bytes && size && *size != static_cast<int>(bytes)) {
        hostError("mi_api_parameter_value: size " + std::to_string(*size) + " for '" + shownName(path) + "', expected " +
                  std::to_string(bytes));
        return miFALSE;
    }
    // Values are kept in the order of the calls, each with its full path.
    ShaderCall::Value v{path, type, {}, {}};
    if (type == paramTypeString) v.text = static_cast<const char*>(value);
    else v.bytes.assign(static_cast<const unsigned char*>(value), static_cast<const unsigned char*>(value) + bytes);
    call_.values.push_back(std::move(v));
    return miTRUE;
}

miBoolean Construction::parameterPush(miBoolean isArray) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_parameter_push", std::to_string(isArray))) return miFALSE;
    std::string path = building_ ? currentPath() : std::string();
    if (path.empty()) {
        hostError("mi_api_parameter_push: no parameter named");
        return miFALSE;
    }
    // The new frame's base is the current path, so later names are nested under it. For example,
    // after pushing "a", the name "x" gives "a.x".
    frames_.push_back(Frame{path, isArray != miFALSE, 0, {}});
    return miTRUE;
}

miBoolean Construction::parameterPop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_parameter_pop")) return miFALSE;
    // The root frame is never popped.
    if (!building_ || frames_.size() < 2) {
        hostError("mi_api_parameter_pop: nothing pushed");
        return miFALSE;
    }
    const Frame& f = frames_.back();
    // Popping an array records its base path with its element count.
    if (f.array) call_.arrays.emplace_back(f.base, f.count);
    frames_.pop_back();
    return miTRUE;
}

miBoolean Construction::newArrayElement() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_new_array_element")) return miFALSE;
    if (!building_ || !frames_.back().array) {
        hostError("mi_api_new_array_element: not inside an array");
        return miFALSE;
    }
    // The new element becomes the last one, and currentPath then names it.
    ++frames_.back().count;
    return miTRUE;
}

miTag Construction::functionCallEnd(miTag replaced, const std::function<Instance&(const ShaderCall&)>& build) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool fail = called("mi_api_function_call_end", std::to_string(replaced));
    // The call is taken out and building_ is cleared before any check, so even a failed end
    // finishes the call.
    ShaderCall call = std::move(call_);
    call_ = ShaderCall{};
    bool was = building_;
    building_ = false;
    if (fail) return miNULLTAG;
    if (!was) {
        hostError("mi_api_function_call_end: no shader call begun");
        return miNULLTAG;
    }
    // Arrays left open end with the call.
    while (frames_.size() > 1) {
        if (frames_.back().array) call.arrays.emplace_back(frames_.back().base, frames_.back().count);
        frames_.pop_back();
    }
    if (replaced != miNULLTAG) {
        hostError("mi_api_function_call_end: replacing an existing call is not supported");
        return miNULLTAG;
    }
    // made_ rises only for calls that reach the build, so names run SHADER#1, SHADER#2, and so on.
    call.instanceName = call.shader + "#" + std::to_string(++made_);
    try {
        // build runs under mutex_. A SceneError it throws becomes a host error and a null tag.
        return functionTagLocked(build(call));
    } catch (const SceneError& e) {
        hostError("mi_api_function_call_end: shader '" + shownName(call.shader) + "': " + e.what());
        return miNULLTAG;
    }
}

miTag Construction::functionAppend(miTag list, miTag function) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A call made to fail leaves the list as it was.
    if (called("mi_api_function_append", std::to_string(list) + " " + std::to_string(function))) return list;
    return appendLocked(list, function);
}

miTag Construction::append(miTag list, miTag item) {
    std::lock_guard<std::mutex> lock(mutex_);
    return appendLocked(list, item);
}

miTag Construction::appendLocked(miTag list, miTag function) {
    // next_ links each tag to the tag after it, and a list is named by its head. A null item
    // leaves the list unchanged, and a null list makes the item its head. For example, append(0,
    // 5) gives 5, and append(5, 7) links 5 to 7 and still returns 5.
    if (function == miNULLTAG) return list;
    if (list == miNULLTAG) return function;
    miTag last = miNULLTAG;
    size_t steps = 0;
    // The walk finds the last tag and refuses an item that is already in the list. It is bounded
    // as in list().
    for (miTag t = list; t != miNULLTAG && steps <= next_.size(); ++steps) {
        if (t == function) {
            hostError("mi_api_function_append: tag " + std::to_string(function) + " is already in the list");
            return list;
        }
        last = t;
        auto it = next_.find(t);
        t = it == next_.end() ? miNULLTAG : it->second;
    }
    // An item that already links to a next tag is refused, because linking it would join two
    // chains.
    if (next_.count(function)) {
        hostError("mi_api_function_append: tag " + std::to_string(function) + " heads another list");
        return list;
    }
    next_[last] = function;
    return list;
}

miBoolean Construction::frameBuffer(miOptions* options, int index, char* type) {
    std::string text;
    bool named = take(type, "mi_api_framebuffer", text);
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_framebuffer", std::to_string(index) + " " + text) || !named) return miFALSE;
    miOutputMask types = 0, interpolation = 0;
    std::string bad;
    // The index must be 0 to 31. The list must give exactly one type, because types & (types - 1)
    // is 0 only for a single bit. That type must be a named one below bit 32, not an fbN.
    if (!options || index < 0 || index > 31 || !parseTypeList(text, types, interpolation, bad) ||
        (types & (types - 1)) != 0 || types >= (miOutputMask(1) << 32)) {
        hostError("mi_api_framebuffer: cannot declare user frame buffer " + std::to_string(index) + " of type '" +
                  shownName(text) + "'");
        return miFALSE;
    }
    int code = 0;
    while (!(types & (miOutputMask(1) << code))) ++code;
    frameBuffers_[index] = UserFrameBuffer{code, interpolation != 0};
    return miTRUE;
}

miBoolean Construction::outputTypeIdentify(miOutputMask* types, miOutputMask* interpolation, char* list) {
    std::string text;
    bool named = take(list, "mi_api_output_type_identify", text);
    std::lock_guard<std::mutex> lock(mutex_);
    bool fails = called("mi_api_output_type_identify", text);
    // Both outputs are zeroed before any failure path, so a failure always leaves them at 0.
    if (types) *types = 0;
    if (interpolation) *interpolation = 0;
    if (fails || !named || !types || !interpolation) return miFALSE;
    std::string bad;
    if (!parseTypeList(text, *types, *interpolation, bad)) {
        hostError("mi_api_output_type_identify: unknown type '" + shownName(bad) + "' in '" + shownName(text) + "'");
        return miFALSE;
    }
    return miTRUE;
}

miTag Construction::outputFileDef(miOutputMask types, miOutputMask interpolation, char* format, char* file,
                                  const Instance* by) {
    std::string formatText, fileText;
    bool ok = take(format, "mi_api_output_file_def", formatText);
    // take() runs before the && test, so the file string is consumed even when the format string
    // failed.
    ok = take(file, "mi_api_output_file_def", fileText) && ok;
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_output_file_def", formatText + " " + fileText) || !ok) return miNULLTAG;
    // The database record holds the types mask, and outputs_ keeps the full statement under the
    // same tag.
    miTag tag = db_.add(dbTypeOutput, types);
    outputs_[tag] = OutputStatement{types, interpolation, formatText, fileText, definer(by, fileText)};
    return tag;
}

miDlist* Construction::dlistCreate(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_dlist_create", std::to_string(type))) return nullptr;
    if (type != dlistTypePointer) {
        hostError("mi_api_dlist_create: list type " + std::to_string(type) + " is not a list of pointers (" +
                  std::to_string(dlistTypePointer) + ")");
        return nullptr;
    }
    // The list is owned by lists_, so the returned pointer stays valid while it is kept there.
    lists_.push_back(std::make_unique<miDlist>());
    lists_.back()->type = type;
    return lists_.back().get();
}

miBoolean Construction::dlistAdd(miDlist* list, void* element) {
    std::string text;
    // The element is consumed as a renderer string before the list is checked, so it is taken even
    // when the list is unknown.
    bool named = take(static_cast<char*>(element), "mi_api_dlist_add", text);
    std::lock_guard<std::mutex> lock(mutex_);
    if (called("mi_api_dlist_add", text) || !named) return miFALSE;
    if (!knownList(list)) {
        hostError("mi_api_dlist_add: not a data list of mi_api_dlist_create");
        return miFALSE;
    }
    list->items.push_back(std::move(text));
    return miTRUE;
}

miTag Construction::passSaveDef(miOutputMask types, miOutputMask interpolation, int reserved, char* file,
                                const Instance* by) {
    std::string fileText;
    bool named = take(file, "mi_api_pass_save_def", fileText);
    std::lock_guard<std::mutex> lock(mutex_);
    // `reserved` appears only in the call log.
    if (called("mi_api_pass_save_def", std::to_string(reserved) + " " + fileText) || !named) return miNULLTAG;
    PassDefinition d;
    d.types = types;
    d.interpolation = interpolation;
    d.file = fileText;
    d.by = definer(by, fileText);
    miTag tag = db_.add(dbTypePassSave, types);
    passes_[tag] = std::move(d);
    return tag;
}

miTag Construction::passMergeDef(miOutputMask types, miOutputMask interpolation, int reserved, miDlist* inputs,
                                 char* output, miTag function, const Instance* by) {
    std::string outputText;
    bool named = take(output, "mi_api_pass_merge_def", outputText);
    std::lock_guard<std::mutex> lock(mutex_);
    std::string shown = std::to_string(reserved) + " [";
    if (inputs)
        for (size_t i = 0; i < inputs->items.size(); ++i) shown += (i ? " " : "") + inputs->items[i];
    if (called("mi_api_pass_merge_def", shown + "] " + outputText + " " + std::to_string(function)) || !named)
        return miNULLTAG;
    // A null or foreign list is refused. The function must be a tag given by functionTagLocked.
    if (!knownList(inputs) || functions_.find(function) == functions_.end()) {
        hostError("mi_api_pass_merge_def: the inputs must be a data list and the function a finished shader call");
        return miNULLTAG;
    }
    PassDefinition d;
    d.merge = true;
    d.types = types;
    d.interpolation = interpolation;
    d.file = outputText;
    // The input names are copied, so later additions to the list do not change this pass.
    d.inputs = inputs->items;
    d.function = function;
    d.by = definer(by, outputText);
    miTag tag = db_.add(dbTypePassMerge, types);
    passes_[tag] = std::move(d);
    return tag;
}

}  // namespace tqhost
