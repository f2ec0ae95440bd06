// The table of script functions: name, handler and argument signature ("N" a
// signed 32-bit number, "S" a writable text). A call runs the first row whose
// name is a prefix of the call text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

constexpr int kMaxScriptArguments = 15;

struct ScriptArgument {
  int32_t number = 0;
  char* text = nullptr;  // null: the call left this argument out
};

using ScriptInvoker = int (*)(const ScriptArgument* args);  // kMaxScriptArguments entries

struct ScriptFunctionRow {
  char name[100];
  ScriptInvoker handler;
  char signature[16];
};

constexpr int kScriptFunctionRows = 70;
constexpr int kFilledScriptFunctionRows = 52;
extern const ScriptFunctionRow ScriptFunctionTable[kScriptFunctionRows];

namespace script_row_detail {

template <typename T>
struct Letter;
template <>
struct Letter<int32_t> {
  static constexpr char value = 'N';
  static int32_t Take(const ScriptArgument& arg) { return arg.number; }
};
template <>
struct Letter<char*> {
  static constexpr char value = 'S';
  static char* Take(const ScriptArgument& arg) { return arg.text; }
};

template <typename F>
struct Handler;
template <typename... A>
struct Handler<int (*)(A...)> {
  static constexpr size_t arity = sizeof...(A);
  static constexpr char letters[sizeof...(A) + 1] = {Letter<A>::value..., '\0'};
  template <int (*H)(A...), size_t... I>
  static int Call(const ScriptArgument* args, std::index_sequence<I...>) {
    return H(Letter<A>::Take(args[I])...);
  }
};

template <auto H>
int Invoke(const ScriptArgument* args) {
  using Traits = Handler<decltype(H)>;
  return Traits::template Call<H>(args, std::make_index_sequence<Traits::arity>{});
}

// Builds a row and refuses, at compile time, a signature that does not match
// the handler's parameters.
template <auto H, size_t NameLength, size_t SignatureLength>
consteval ScriptFunctionRow MakeRow(const char (&name)[NameLength], const char (&signature)[SignatureLength]) {
  using Traits = Handler<decltype(H)>;
  static_assert(NameLength <= 100 && SignatureLength <= 16);
  if (SignatureLength != Traits::arity + 1) throw "signature length does not match the handler";
  for (size_t i = 0; i < Traits::arity; ++i) {
    if (signature[i] != Traits::letters[i]) throw "signature letter does not match the handler";
  }
  ScriptFunctionRow row{};
  for (size_t i = 0; i < NameLength; ++i) row.name[i] = name[i];
  row.handler = &Invoke<H>;
  for (size_t i = 0; i < SignatureLength; ++i) row.signature[i] = signature[i];
  return row;
}

}  // namespace script_row_detail
