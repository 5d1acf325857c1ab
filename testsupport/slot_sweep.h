#pragma once

// A sweep over every slot of an interface: a table names each operation by its
// member pointer, the sweep checks that the table (with the few operations that
// write no trace, each with its reason) covers every slot of the interface's
// virtual table, then calls each operation on an implementation with neutral
// arguments and checks the trace pair it writes. An operation added to the
// interface and left out of the table fails the coverage check, so no slot can
// go unswept.
//
// Slots are read the Itanium C++ ABI way (a pointer to a virtual member holds
// 1 + the slot's byte offset); the member pointers must name operations of the
// interface or of its primary bases, whose slots the interface's table begins
// with.

#include "testsupport/log_capture.h"
#include "testsupport/run_program.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace krvtest::sweep {

// The virtual-table slot of a pointer to a virtual member function; -1 when
// the function is not virtual.
template <class F>
long slotOf(F member)
{
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    };
    static_assert(sizeof(F) == sizeof(Representation));
    Representation r;
    std::memcpy(&r, &member, sizeof(r));
    if ((r.pointer & 1) == 0)
        return -1;
    return static_cast<long>((r.pointer - 1) / sizeof(void*));
}

// How many slots the interface's own virtual table holds: a class derived from
// it gets its first new slot right after them. Nothing is instantiated.
template <class I>
long slotCount()
{
    struct Probe : I {
        virtual void sweepProbe() {}
    };
    return slotOf(&Probe::sweepProbe);
}

namespace detail {

// A demangled name without its ABI tags ("[abi:cxx11]", which a function
// returning a std::string carries): they are no part of the name.
inline std::string withoutAbiTags(std::string name)
{
    for (size_t tag = name.find("[abi:"); tag != std::string::npos; tag = name.find("[abi:", tag)) {
        const size_t end = name.find(']', tag);
        name.erase(tag, end == std::string::npos ? std::string::npos : end - tag + 1);
    }
    return name;
}

// A demangled symbol as a function name without its parameters, and a thunk
// as the function it enters: "non-virtual thunk to A::B::f(int) const" gives
// "A::B::f".
inline std::string functionOfSymbol(std::string symbol)
{
    for (const char* thunk : {"non-virtual thunk to ", "virtual thunk to "})
        if (symbol.rfind(thunk, 0) == 0)
            symbol.erase(0, std::strlen(thunk));
    symbol = withoutAbiTags(std::move(symbol));
    const std::string anonymous = "(anonymous namespace)";
    int depth = 0;
    for (size_t at = 0; at < symbol.size(); ++at) {
        if (symbol.compare(at, anonymous.size(), anonymous) == 0) {
            at += anonymous.size() - 1;
            continue;
        }
        const char c = symbol[at];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth == 0)
            return symbol.substr(0, at);
    }
    return symbol;
}

// The functions of one file by their address in its symbol table, as nm
// lists them (local symbols included), and whether its addresses are
// absolute (an executable that is not position independent).
struct SymbolFile {
    std::map<uintptr_t, std::string> functions;
    bool absolute = false;
};

inline const SymbolFile& symbolsOf(const std::string& file)
{
    static std::mutex lock;
    static std::map<std::string, SymbolFile> files;
    std::lock_guard<std::mutex> hold(lock);
    auto found = files.find(file);
    if (found != files.end())
        return found->second;
    SymbolFile& symbols = files[file];
    Elf64_Ehdr header{};
    std::ifstream elf(file, std::ios::binary);
    if (elf.read(reinterpret_cast<char*>(&header), sizeof header))
        symbols.absolute = header.e_type == ET_EXEC;
    std::string listing;
    if (runProgram({"nm", "--defined-only", "-C", file}, &listing) != 0)
        return symbols;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name with spaces>"
        const size_t first = line.find(' ');
        if (first == std::string::npos || line.size() < first + 3 || line[first + 2] != ' ')
            continue;
        const char type = line[first + 1];
        if (type != 'T' && type != 't' && type != 'W' && type != 'w')
            continue;
        const uintptr_t address = std::stoull(line.substr(0, first), nullptr, 16);
        symbols.functions.emplace(address, functionOfSymbol(line.substr(first + 3)));
    }
    return symbols;
}

} // namespace detail

// The function that slot `slot` of `object`'s virtual table runs, as the
// symbol table of the file holding it names it ("KRVDeviceCore::BriskCommand::
// sendSerialNumberReq"; a thunk by the function it enters). Empty when no
// symbol starts there.
template <class I>
std::string functionInSlot(const I& object, long slot)
{
    if (slot < 0)
        return {};
    void* const* table = *reinterpret_cast<void* const* const*>(&object);
    void* function = table[slot];
    Dl_info info{};
    if (dladdr(function, &info) == 0)
        return {};
    std::string file = info.dli_fname ? info.dli_fname : "";
    if (file.empty() || file.find('/') == std::string::npos) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return {};
        file.assign(self, size_t(n));
    }
    const detail::SymbolFile& symbols = detail::symbolsOf(file);
    const uintptr_t at = reinterpret_cast<uintptr_t>(function) -
                         (symbols.absolute ? 0 : reinterpret_cast<uintptr_t>(info.dli_fbase));
    const auto found = symbols.functions.find(at);
    return found == symbols.functions.end() ? std::string() : found->second;
}

// Whether a trace line's function name ("AD05DFU::Start": a library may
// leave its namespaces out) names `function` as functionInSlot gives it
// ("flashmanager::AD05DFU::Start"): the same name, or its last components
// whole. ABI tags count on neither side.
inline bool namesFunction(const std::string& traced, const std::string& function)
{
    const std::string name = detail::withoutAbiTags(traced);
    const std::string full = detail::withoutAbiTags(function);
    if (name.empty() || name.size() > full.size())
        return false;
    if (full.compare(full.size() - name.size(), name.size(), name) != 0)
        return false;
    if (name.size() == full.size())
        return true;
    return name.size() + 2 <= full.size() && full.compare(full.size() - name.size() - 2, 2, "::") == 0;
}

// The class part of a qualified function name: "a::B::f" gives "a::B".
inline std::string classOf(const std::string& function)
{
    const size_t colons = function.rfind("::");
    return colons == std::string::npos ? std::string() : function.substr(0, colons);
}

template <class T, class = void>
struct IsComplete : std::false_type {};
template <class T>
struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

// Neutral arguments for a call: 0 for numbers, false, an empty text, a
// zero-filled buffer for what the operation writes, a default object for a
// class, null for an interface (a callback the sweep does not give) and for
// an opaque handle. They live as long as the Arguments, one call's worth.
class Arguments {
public:
    template <class T>
    T make()
    {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_reference_v<T>) {
            static_assert(std::is_default_constructible_v<U>, "a reference argument needs a default object");
            return *own<U>();
        } else if constexpr (std::is_pointer_v<U>) {
            using P = std::remove_cv_t<std::remove_pointer_t<U>>;
            if constexpr (std::is_function_v<P>)
                return nullptr;
            else if constexpr (std::is_void_v<P>)
                return reinterpret_cast<U>(zeroed());
            else if constexpr (!IsComplete<P>::value) // an opaque handle
                return nullptr;
            else if constexpr (std::is_abstract_v<P>)
                return nullptr;
            else if constexpr (std::is_trivially_default_constructible_v<P>)
                return reinterpret_cast<U>(zeroed());
            else if constexpr (std::is_default_constructible_v<P>)
                return own<P>();
            else
                return nullptr;
        } else {
            return U{};
        }
    }

private:
    // Big enough for any buffer an operation may fill from a count of 0 or
    // from its own fixed size.
    static constexpr size_t kBufferBytes = 64 * 1024;

    void* zeroed()
    {
        buffers_.push_back(std::make_unique<std::max_align_t[]>(kBufferBytes / sizeof(std::max_align_t)));
        void* p = buffers_.back().get();
        std::memset(p, 0, kBufferBytes);
        return p;
    }

    template <class P>
    P* own()
    {
        auto object = std::make_shared<P>();
        objects_.push_back(object);
        return object.get();
    }

    std::vector<std::unique_ptr<std::max_align_t[]>> buffers_;
    std::vector<std::shared_ptr<void>> objects_;
};

namespace detail {
template <class F>
struct Member;
#define KRV_SWEEP_MEMBER(QUALIFIERS)                                                                                   \
    template <class R, class C, class... A>                                                                           \
    struct Member<R (C::*)(A...) QUALIFIERS> {                                                                        \
        using Class = C;                                                                                               \
        template <class I>                                                                                             \
        static void call(I& object, R (C::*m)(A...) QUALIFIERS, Arguments& arguments)                                 \
        {                                                                                                              \
            (void)(object.*m)(arguments.make<A>()...);                                                                 \
        }                                                                                                              \
    };
KRV_SWEEP_MEMBER()
KRV_SWEEP_MEMBER(const)
KRV_SWEEP_MEMBER(noexcept)
KRV_SWEEP_MEMBER(const noexcept)
#undef KRV_SWEEP_MEMBER
} // namespace detail

// One operation of interface I: its name as the implementations trace it
// ("getVersion"), its slot, and how the sweep calls it. By default the call
// takes neutral arguments; give a call of your own where an operation needs
// a real one (a valid index, a buffer size) to reach its work.
template <class I>
struct Operation {
    std::string name;
    long slot = -1;
    std::function<void(I&, Arguments&)> call;
};

template <class I, class F>
Operation<I> operation(std::string name, F member)
{
    using C = typename detail::Member<F>::Class;
    static_assert(std::is_base_of_v<C, I>, "the operation must be one of the interface's");
    return {std::move(name), slotOf(member),
            [member](I& object, Arguments& arguments) { detail::Member<F>::call(object, member, arguments); }};
}

// (The neutral call is not instantiated here: an operation whose argument has
// no default object gets its row this way.)
template <class I, class F>
Operation<I> operation(std::string name, F member, std::function<void(I&)> call)
{
    using C = typename detail::Member<F>::Class;
    static_assert(std::is_base_of_v<C, I>, "the operation must be one of the interface's");
    return {std::move(name), slotOf(member), [call = std::move(call)](I& object, Arguments&) { call(object); }};
}

// An operation that writes no trace in any implementation, and why.
template <class I>
struct Untraced {
    std::string name;
    long slot = -1;
    std::string reason;
};

template <class I, class F>
Untraced<I> untraced(std::string name, F member, std::string reason)
{
    using C = typename detail::Member<F>::Class;
    static_assert(std::is_base_of_v<C, I>, "the operation must be one of the interface's");
    return {std::move(name), slotOf(member), std::move(reason)};
}

// The slots of I that neither the operations nor the untraced list name, as
// text for a failure message. A virtual destructor takes two slots under this
// ABI and no member pointer can name them: when I has one, two adjacent unnamed
// slots are taken as it.
template <class I>
std::string unsweptSlots(const std::vector<Operation<I>>& operations, const std::vector<Untraced<I>>& untracedOps)
{
    std::set<long> named;
    std::string problems;
    const auto name = [&](long slot, const std::string& what) {
        if (slot < 0)
            problems += what + " is not virtual; ";
        else if (!named.insert(slot).second)
            problems += what + " names slot " + std::to_string(slot) + " twice; ";
    };
    for (const auto& op : operations)
        name(op.slot, op.name);
    for (const auto& op : untracedOps)
        name(op.slot, op.name);
    const long count = slotCount<I>();
    std::vector<long> missing;
    for (long slot = 0; slot < count; ++slot)
        if (!named.count(slot))
            missing.push_back(slot);
    // Which two are the destructor's is known only when no other slot is
    // missing; otherwise every unnamed slot is listed.
    const bool onlyTheDestructor =
        std::has_virtual_destructor_v<I> && missing.size() == 2 && missing[1] == missing[0] + 1;
    if (onlyTheDestructor)
        missing.clear();
    else if (std::has_virtual_destructor_v<I> && !missing.empty())
        problems += "(two of the slots below are the destructor's) ";
    for (long slot : missing)
        problems += "slot " + std::to_string(slot) + " of " + std::to_string(count) + " is in no row; ";
    return problems;
}

// A slot whose function traces under a name other than its own class's: the
// class whose function the slot runs (`runs`: a body several classes share,
// which traces under the name of the class it runs for, or an adapter that
// only hands the call to another operation) and the function its trace pair
// names ("DaskelDFU::onReportData").
struct Body {
    std::string runs;
    std::string tracedAs;
};

// What one implementation's trace pair looks like: the logger it writes under
// and the class names its operations are traced under, most derived first (an
// operation a base class implements traces under the base's name). Each
// operation traces under the name of the function its slot runs: an override
// under its own class's name, an inherited operation under its base's. Where
// it does not, `bodies` has an entry under the operation's name that says
// which class's function the slot runs and what it traces as.
struct Tracing {
    std::string logger;
    std::vector<std::string> scopes;
    std::map<std::string, Body> bodies = {};
};

// The first and last lines of the call are the operation's entry and exit,
// under the implementation's logger and one of its class names.
inline std::string tracePairProblem(const CapturedLines& lines, const Tracing& tracing, const std::string& name)
{
    if (lines.size() < 2)
        return "wrote " + std::to_string(lines.size()) + " line(s), not a trace pair";
    for (const auto& scope : tracing.scopes) {
        const std::string function = scope + "::" + name;
        const CapturedRecord entry{log4cplus::TRACE_LOG_LEVEL, tracing.logger, function + " - entry"};
        const CapturedRecord exit{log4cplus::TRACE_LOG_LEVEL, tracing.logger, function + " - exit "};
        if (lines.front() == entry && lines.back() == exit)
            return {};
    }
    return "first line {" + lines.front().logger + ", " + lines.front().text + "}, last line {" +
           lines.back().logger + ", " + lines.back().text + "}";
}

// What is wrong with the lines one call of `name` wrote, for an
// implementation that traces as `tracing` says; `implementer` is the function
// the operation's slot runs (functionInSlot). The pair must name that
// function, or, where `tracing.bodies` has an entry for the operation, the
// slot must run a function of the entry's class and the pair be the entry's.
// So an override that lost its trace and calls its base's traced operation
// fails, though one of the class's names is on the base's pair. Empty when
// nothing is wrong.
inline std::string callProblem(const CapturedLines& lines, const Tracing& tracing, const std::string& name,
                               const std::string& implementer)
{
    if (implementer.empty())
        return "the slot runs a function no symbol names";
    const auto body = tracing.bodies.find(name);
    if (body != tracing.bodies.end()) {
        if (!namesFunction(body->second.runs, classOf(implementer)))
            return "the slot runs " + implementer + ", not the function of " + body->second.runs +
                   " its entry names";
        const std::string& as = body->second.tracedAs;
        return tracePairProblem(lines, Tracing{tracing.logger, {classOf(as)}}, as.substr(as.rfind("::") + 2));
    }
    if (std::string problem = tracePairProblem(lines, tracing, name); !problem.empty())
        return problem;
    const std::string traced = lines.front().text.substr(0, lines.front().text.find(" - "));
    if (!namesFunction(traced, implementer))
        return "traced as {" + lines.front().text + "}, but the slot runs " + implementer;
    return {};
}

// Calls every operation on the implementation and checks its trace pair:
// `beforeCall` forgets what was written so far, `linesOfCall` reads the lines
// of the call after it. Checks the coverage first. For a library that logs
// through a callback of its own rather than to a LogCapture.
template <class I>
void sweep(I& implementation, const std::vector<Operation<I>>& operations, const std::vector<Untraced<I>>& untracedOps,
           const Tracing& tracing, const std::function<void()>& beforeCall,
           const std::function<CapturedLines()>& linesOfCall)
{
    EXPECT_EQ(unsweptSlots(operations, untracedOps), "");
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        // Read before the call: an operation may end the object.
        const std::string implementer = functionInSlot(implementation, op.slot);
        beforeCall();
        Arguments arguments;
        op.call(implementation, arguments);
        EXPECT_EQ(callProblem(linesOfCall(), tracing, op.name, implementer), "");
    }
}

// The same with the capture cleared before each call.
template <class I>
void sweep(I& implementation, const std::vector<Operation<I>>& operations, const std::vector<Untraced<I>>& untracedOps,
           const Tracing& tracing, LogCapture& capture, const std::function<CapturedLines()>& linesOfCall)
{
    sweep(implementation, operations, untracedOps, tracing, std::function<void()>([&capture] { capture.clear(); }),
          linesOfCall);
}

// An exported C function of a library has no slot: the table lists each by
// its name, and the coverage check compares the names with what the built
// library exports. A row calls its function with neutral arguments (or with a
// call of its own, where a neutral value would not be one: a handle, a FILE).
// The chip libraries write no trace of their exports, so a row says why and
// the sweep checks that the call writes no trace line.
struct Export {
    std::string name;
    std::function<void(Arguments&)> call;
    std::string untracedReason;
};

template <class R, class... A>
Export exported(std::string name, R (*function)(A...), std::string why)
{
    return {std::move(name), [function](Arguments& arguments) { (void)function(arguments.make<A>()...); },
            std::move(why)};
}

inline Export exported(std::string name, std::function<void()> call, std::string why)
{
    return {std::move(name), [call = std::move(call)](Arguments&) { call(); }, std::move(why)};
}

// The defined dynamic symbols of a built shared library whose nm type is one
// of `types` ("TW": code, "V": type information and tables), as nm lists
// them; empty when nm cannot read it.
inline std::set<std::string> exportedSymbols(const std::string& library, const std::string& types)
{
    std::string listing;
    std::set<std::string> names;
    if (runProgram({"nm", "-D", "--defined-only", library}, &listing) != 0)
        return names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type.size() == 1 && types.find(type[0]) != std::string::npos)
            names.insert(name);
    }
    return names;
}

inline std::set<std::string> exportedFunctions(const std::string& library)
{
    return exportedSymbols(library, "TW");
}

// The exports that no row names and the rows that name no export, as text
// for a failure message.
inline std::string unsweptExports(const std::vector<Export>& rows, const std::set<std::string>& exports)
{
    std::set<std::string> named;
    std::string problems;
    for (const auto& row : rows)
        if (!named.insert(row.name).second)
            problems += row.name + " has two rows; ";
    for (const auto& name : exports)
        if (!named.count(name))
            problems += name + " is in no row; ";
    for (const auto& name : named)
        if (!exports.count(name))
            problems += name + " is not exported; ";
    return problems;
}

// A class's name as the source writes it ("KRVDeviceCore::OrvelCommand").
inline std::string className(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// What a factory makes under one of its names: the class of the object.
struct Made {
    std::string name;
    std::string type;
};

// How a sweep answers for a factory's name: a row that sweeps the class, or
// an exclusion that names the class and says why (where it is swept, or why
// it needs no sweep).
struct Listed {
    std::string name;
    std::string type;
    std::string exclusion; // empty: a row of the sweep
};

inline Listed exclusion(std::string name, const std::type_info& type, std::string why)
{
    return {std::move(name), className(type), why.empty() ? std::string("?") : std::move(why)};
}

// Every name the factory makes is swept or excluded, each for the very class
// the factory makes under it, and the lists name nothing the factory does
// not make; the problems as text for a failure message.
inline std::string unsweptClasses(const std::vector<Made>& made, const std::vector<Listed>& listed)
{
    std::map<std::string, const Listed*> byName;
    std::string problems;
    for (const auto& entry : listed) {
        if (!byName.emplace(entry.name, &entry).second)
            problems += entry.name + " is listed twice; ";
        if (entry.exclusion == "?")
            problems += entry.name + " is excluded without a reason; ";
    }
    std::set<std::string> madeNames;
    for (const auto& object : made) {
        madeNames.insert(object.name);
        const auto found = byName.find(object.name);
        if (found == byName.end())
            problems += object.name + " (" + object.type + ") is made by the factory and in no sweep list; ";
        else if (found->second->type != object.type)
            problems += object.name + ": the factory makes " + object.type + ", the list " +
                        (found->second->exclusion.empty() ? "sweeps " : "excludes ") + found->second->type + "; ";
    }
    for (const auto& entry : listed)
        if (!madeNames.count(entry.name))
            problems += entry.name + " is listed, but the factory makes nothing under that name; ";
    return problems;
}

// What each creator of a factory's map makes, made on `device` and released.
template <class Creators, class Device>
void addMade(std::vector<Made>& made, const Creators& creators, Device* device)
{
    for (const auto& [name, create] : creators) {
        auto* object = create(device);
        std::string text; // the factory's names are ASCII
        for (const auto c : name)
            text += static_cast<char>(c);
        made.push_back({text, object ? className(typeid(*object)) : std::string("nothing")});
        if (object)
            object->Release();
    }
}

// For a test of the sweep itself: fake implementations trace each operation
// with a Pair, which writes its entry and exit lines as the libraries do,
// under the logger "fake", to written() (one list for the program; a test
// clears it before each call).
//
// A face, a base that traces its operations, one override that traces under
// its own name and one that lost its trace and only calls the base's traced
// operation. Each traces its function's name after the `scope` it is made
// with: "krvtest::sweep::fake::" as the device core names its functions, or
// nothing, as the update drivers do. A test adds the classes of its own case
// on Base.
namespace fake {

inline CapturedLines& written()
{
    static CapturedLines lines;
    return lines;
}

struct Pair {
    explicit Pair(std::string f) : function(std::move(f))
    {
        written().push_back({log4cplus::TRACE_LOG_LEVEL, "fake", function + " - entry"});
    }
    ~Pair() { written().push_back({log4cplus::TRACE_LOG_LEVEL, "fake", function + " - exit "}); }
    std::string function;
};

struct Face {
    virtual ~Face() = default;
    virtual int first() = 0;
    virtual int second() = 0;
    // An adapter that only hands the call on.
    virtual int relay() { return second(); }
    // Its symbol carries an ABI tag, as a function returning a std::string does.
    virtual std::string text() = 0;
};

class Base : public Face {
public:
    explicit Base(std::string scope) : scope_(std::move(scope)) {}
    int first() override
    {
        Pair pair(scope_ + "Base::first");
        return 1;
    }
    int second() override
    {
        Pair pair(scope_ + "Base::second");
        return 2;
    }
    std::string text() override
    {
        Pair pair(scope_ + "Base::text");
        return "text";
    }

protected:
    std::string scope_;
};

class OwnTrace : public Base {
public:
    using Base::Base;
    int second() override
    {
        Pair pair(scope_ + "OwnTrace::second");
        return Base::second();
    }
};

class LostTrace : public Base {
public:
    using Base::Base;
    int second() override { return Base::second(); }
};

} // namespace fake

// A call of an operation that writes no trace: none of its lines is one.
inline void expectNoTraceLine(const CapturedLines& lines)
{
    for (const auto& line : lines)
        EXPECT_NE(line.level, log4cplus::TRACE_LOG_LEVEL) << line.logger << " " << line.text;
}

// For a library that traces none of its operations (`why` says so): the
// coverage as sweep() checks it, then every operation called with its
// arguments, none writing a trace line.
template <class I>
void sweepUntraced(I& implementation, const std::vector<Operation<I>>& operations, const std::string& why,
                   const std::function<void()>& beforeCall, const std::function<CapturedLines()>& linesOfCall)
{
    EXPECT_FALSE(why.empty()) << "operations without a trace say why";
    EXPECT_EQ(unsweptSlots(operations, std::vector<Untraced<I>>{}), "");
    for (const auto& op : operations) {
        SCOPED_TRACE(op.name);
        beforeCall();
        Arguments arguments;
        op.call(implementation, arguments);
        expectNoTraceLine(linesOfCall());
    }
}

// Checks the coverage, then calls every export; an untraced one must write
// no trace line (`linesOfCall` reads what the call wrote, `beforeCall`
// forgets what came before).
inline void sweepExports(const std::vector<Export>& rows, const std::set<std::string>& exports,
                         const std::function<void()>& beforeCall, const std::function<CapturedLines()>& linesOfCall)
{
    ASSERT_FALSE(exports.empty()) << "the library's exports could not be read";
    EXPECT_EQ(unsweptExports(rows, exports), "");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.untracedReason.empty()) << "a row without a trace says why";
        beforeCall();
        Arguments arguments;
        row.call(arguments);
        expectNoTraceLine(linesOfCall());
    }
}

} // namespace krvtest::sweep
