#!/usr/bin/env bash
# Every library lookup lives in cmake/Dependencies.cmake, with its reason: fails,
# naming the places, when a CMake file elsewhere looks a package up or links a
# library by a hard-coded path.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='^[[:space:]]*(find_package|pkg_check_modules|pkg_search_module|find_library|find_path)[[:space:]]*\(|/usr/(local/)?lib[^[:space:]"]*\.(a|so)([[:space:]")]|$)'
list_cmake_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- 'CMakeLists.txt' '**/CMakeLists.txt' '*.cmake' '**/*.cmake'
  else
    # No checkout (an unpacked source tree): every CMake file outside build trees.
    find . \( -name CMakeFiles -o -name '_deps' \) -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print \
      | sed 's|^\./||' | grep -vE '(^|/)build[^/]*/'
  fi
}
found=$(list_cmake_files \
  | grep -v '^cmake/Dependencies\.cmake$' \
  | xargs grep -nE "$pattern" -- 2>/dev/null \
  | grep -vE 'SOFTHSM2_MODULE=' || true)
if [ -n "$found" ]; then
  echo "check-deps: library lookups outside cmake/Dependencies.cmake:" >&2
  echo "$found" >&2
  exit 1
fi

# Libraries this project has chosen against, each replaced by one way of its own:
# Loki (ob::TSingleton), utfcpp (platform/base/utf8.h), TinyXML (pugixml).
list_source_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.cpp' '*.h' '*.hpp' '*.inc' 'CMakeLists.txt' '**/CMakeLists.txt' '*.cmake' '**/*.cmake' 'scripts/*.sh'
  else
    find . \( -name CMakeFiles -o -name '_deps' \) -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \
      -o -name '*.inc' -o -name CMakeLists.txt -o -name '*.cmake' -o -path './scripts/*.sh' \) -print \
      | sed 's|^\./||' | grep -vE '(^|/)build[^/]*/'
  fi
}
banned='#[[:space:]]*include[[:space:]]*[<"](loki/|utf8/|utf8\.h>|utf8cpp/|tinyxml|libxml/)|Loki::|\blib(loki|utfcpp|tinyxml2?|xml2)-dev\b|\b(loki|tinyxml2?|utf8cpp|utfcpp)\)|\blibxml-2\.0\b'
found=$(list_source_files | grep -v '^scripts/check-deps\.sh$' | xargs grep -nE "$banned" -- 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "check-deps: a library replaced by the project's own way is back (Loki, utfcpp, TinyXML, libxml2):" >&2
  echo "$found" >&2
  exit 1
fi

# Fails when a source file outside the allowed ones holds a line matching the
# pattern (comment lines aside): refuse_in_sources <what> <allowed files regex> <pattern>.
refuse_in_sources() {
  local what=$1 allowed=$2 pattern=$3 found
  found=$(list_source_files | grep -E '\.(cpp|h|hpp|inc)$' | grep -vE "$allowed" \
    | xargs grep -nE "$pattern" -- 2>/dev/null | grep -v '^[^:]*:[0-9]*:[[:space:]]*//' || true)
  if [ -n "$found" ]; then
    echo "check-deps: $what:" >&2
    echo "$found" >&2
    exit 1
  fi
}

# One UTF-8 encoder and decoder (platform/base/utf8.h): a lead byte made by hand
# ("0xC0 | ...", "0xE0 | ...", "0xF0 | ...") or six bits of a continuation byte
# shifted in by hand ("(cp << 6) | (c & 0x3F)") anywhere else is a second one.
refuse_in_sources "a UTF-8 encoder outside platform/base/utf8.h" '^platform/base/utf8\.h$' \
  '0x[CEFcef]0[uU]?[[:space:]]*\|[[:space:]]*\(?[[:space:]]*[a-z]'
refuse_in_sources "a UTF-8 decoder outside platform/base/utf8.h" '^platform/base/utf8\.h$' \
  '<<[[:space:]]*6\)?[[:space:]]*\|.*&[[:space:]]*0x3[Ff]'
# Hexadecimal through the libraries' own (boost::algorithm::hex, std::to_chars,
# Crypto++'s encoder in its pipelines): a digit table written out in product
# code is a hand-made one. Tests may spell the digits out to check against.
refuse_in_sources "a hexadecimal digit table written by hand" '(_test\.cpp|/testing/)' \
  '"0123456789(ABCDEF|abcdef)"'

# One dialog idiom in the console: a CDialogImpl class (a CPropertyPageImpl
# class for a sheet's page) with a message map. A dialog procedure written by
# hand (an INT_PTR CALLBACK function taking the HWND first) anywhere in
# programs/KelvoAdmin is a second one and fails.
found=$(list_source_files | grep -E '^programs/KelvoAdmin/.*\.(cpp|h|hpp|inc)$' \
  | xargs grep -nE 'INT_PTR[[:space:]]+CALLBACK[[:space:]]+[A-Za-z_][A-Za-z0-9_:]*[[:space:]]*\([[:space:]]*HWND' -- 2>/dev/null \
  | grep -v '^[^:]*:[0-9]*:[[:space:]]*//' || true)
if [ -n "$found" ]; then
  echo "check-deps: a dialog procedure written by hand in the console (make it a CDialogImpl class with a message map):" >&2
  echo "$found" >&2
  exit 1
fi

# Every library a target links is a target of the tree, an imported target
# (Name::Name), a variable or generator expression, or a bare name that
# cmake/Dependencies.cmake declares in OB_BARE_LIBRARIES.
found=$(list_cmake_files | python3 -c '
import re, sys
files = sys.stdin.read().split()
defined, links, bare_ok = set(), [], set()
for f in files:
    text = re.sub(r"#[^\n]*", "", open(f, encoding="utf-8").read())
    for m in re.finditer(r"\b(?:add_library|add_executable|add_custom_target|ob_add_test|ob_add_fuzz_target)\s*\(\s*(?:NAME\s+)?([A-Za-z0-9_.+-]+)", text, re.I):
        defined.add(m.group(1))
    for m in re.finditer(r"\bset\s*\(\s*OB_BARE_LIBRARIES\s+([^)]*)\)", text):
        bare_ok.update(m.group(1).split())
    for m in re.finditer(r"\btarget_link_libraries\s*\(\s*\S+([^)]*(?:\([^)]*\)[^)]*)*)\)", text):
        links += [(f, t) for t in m.group(1).split()]
    for m in re.finditer(r"\bLIBS\s+([^)]*)\)", text):
        for t in m.group(1).split():
            if t.isupper(): break
            links.append((f, t))
for f, t in links:
    t = t.strip("\"")
    if t in ("PUBLIC", "PRIVATE", "INTERFACE") or "::" in t or t.startswith(("$", "-")): continue
    if t in defined or t in bare_ok: continue
    print(f + ": links \"" + t + "\" by a bare name")
')
if [ -n "$found" ]; then
  echo "check-deps: libraries linked by a name cmake/Dependencies.cmake does not declare:" >&2
  echo "$found" >&2
  exit 1
fi
# One way to throw and one way to name a throw site in the programs: the throw
# helpers of lib/commonlib/error.h (ob::ThrowCode, ob::ThrowError, ob::ThrowMessage,
# ob::ThrowErrorCode) with OB_WHERE, the location of the real file and line. Fails on
# a direct `throw CObError(...)` and on a trace location written by hand (a file
# name in OB_WHERE_AT or FormatWhere, a " [Name:line (function)]" text, a plain
# text as a helper's location) outside the allowed list below.
# Allowed: locations a test reads (in a log line or in Where()), as "path|text".
throw_allowed=(
  # The server registration's refusals and the configuration request's
  # failures, at the places the registration's contract names.
  'programs/client/registration.cpp|ob::FormatWhere("add_new_server", "109", "Controller::ensure_server_is_not_added_yet")'
  'programs/client/registration.cpp|ob::FormatWhere("add_new_server", "120", "Controller::ensure_server_is_not_added_yet")'
  'programs/client/registration.cpp|OB_WHERE_AT("atoms/oskel_settings_atoms", 40)'
  'programs/client/registration.cpp|OB_WHERE_AT("atoms/oskel_settings_atoms", 46)'
)
found=$(list_source_files | grep -E '^programs/.*\.(cpp|h|hpp|inc)$' | grep -vE '_test\.cpp$|/testing/' \
  | python3 -c '
import re, sys
allowed = [a.split("|", 1) for a in sys.argv[1:]]
# The argument that is the trace location, by helper.
where_arg = {"ThrowCode": 1, "ThrowError": 2, "ThrowMessage": 1, "ThrowErrorCode": 1}
def args_of(text, start):
    depth, quote, out, cur, i = 0, None, [], "", start
    while i < len(text):
        c = text[i]
        if quote:
            cur += c
            if c == "\\": cur += text[i + 1]; i += 1
            elif c == quote: quote = None
        elif c in "\"\x27": quote = c; cur += c
        elif c in "([{": depth += 1; cur += c
        elif c in ")]}":
            if depth == 0: out.append(cur.strip()); return out
            depth -= 1; cur += c
        elif c == "," and depth == 0: out.append(cur.strip()); cur = ""
        else: cur += c
        i += 1
    return out
for f in sys.stdin.read().split():
    text = open(f, encoding="utf-8", errors="replace").read()
    hits = []
    for m in re.finditer(r"\bthrow\s+CObError\s*\(", text):
        hits.append((m.start(), "a direct throw of CObError (use the ob::Throw helpers)", m.group(0)))
    for m in re.finditer(r"\b(?:OB_WHERE_AT|FormatWhere)\s*\(", text):
        hits.append((m.start(), "a trace location naming a file by hand (use OB_WHERE)", m.group(0)))
    for m in re.finditer(r"\"\s?\[[^\"\]\[]+:[0-9]+ \([^\"]*\)\]\"", text):
        hits.append((m.start(), "a trace location written as text (use OB_WHERE)", m.group(0)))
    for m in re.finditer(r"\bThrow(Code|ErrorCode|Error|Message)\s*\(", text):
        a = args_of(text, m.end())
        n = where_arg["Throw" + m.group(1)]
        if len(a) > n and re.match(r"(std::string\s*\(\s*)?\"", a[n]):
            hits.append((m.start(), "a trace location written as text (use OB_WHERE)", a[n]))
    seen = set()
    for at, what, snippet in sorted(hits):
        number = text.count("\n", 0, at) + 1
        if (number, what) in seen: continue
        seen.add((number, what))
        line_start = text.rfind("\n", 0, at) + 1
        line_end = text.find("\n", at)
        line = text[line_start:line_end if line_end >= 0 else len(text)]
        if line.lstrip().startswith("//"): continue
        if any(f == path and snippet_text in line for path, snippet_text in allowed): continue
        print("%s:%d: %s: %s" % (f, number, what, line.strip()))
' "${throw_allowed[@]}")
if [ -n "$found" ]; then
  echo "check-deps: a throw or a trace location not made by the helpers of lib/commonlib/error.h:" >&2
  echo "$found" >&2
  exit 1
fi
# A library never makes, feeds or names a program's target: a library that
# carries resource scripts for a program's module declares them in a list
# (cmake/ResourceLists.cmake) and the program makes its module. A library's tests
# and test hosts wait for a program's module through the list
# (ob_wait_for_declared_module); a test or host may still be named after a program.
found=$(list_cmake_files | grep -E '^lib/' | python3 -c '
import re, sys
program = re.compile(r"^(KelvoAdmin|client|KelvoForest|KelvoCluster|KelvoReportViewer)")
makes = ("add_library", "add_executable", "add_custom_target", "ob_add_resource_module", "ob_add_test", "ob_add_fuzz_target")
feeds = ("ob_add_resources", "target_sources", "target_link_libraries", "target_compile_definitions",
         "target_include_directories", "set_target_properties", "set_property", "add_dependencies")
for f in sys.stdin.read().split():
    text = re.sub(r"#[^\n]*", "", open(f, encoding="utf-8").read())
    for m in re.finditer(r"\b([A-Za-z_]+)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)", text):
        command, args = m.group(1).lower(), m.group(2).split()
        args = [a for a in args if a not in ("NAME", "TARGET", "TARGETS")]
        if not args or command not in makes + feeds: continue
        number = text.count("\n", 0, m.start()) + 1
        subject, named = args[0].strip("\""), [a.strip("\"") for a in args[1:]]
        test_or_host = re.search(r"(_tests?|-host)$", subject)
        if program.match(subject) and not test_or_host:
            print("%s:%d: %s on the program target %s" % (f, number, command, subject))
        elif command in ("add_dependencies", "target_link_libraries") and not test_or_host:
            for a in named:
                if program.match(a): print("%s:%d: %s names the program target %s" % (f, number, subject, a))
')
if [ -n "$found" ]; then
  echo "check-deps: a library makes or names a program's target (declare resource scripts with ob_declare_resources):" >&2
  echo "$found" >&2
  exit 1
fi
# Window handles are owned through the window layer's owners
# (platform/ui/atl/atlgdi.h: CBitmap, CFont, CBrush, CPen, CIcon, CImageList,
# CMenu), which free them when they go or take another. A raw handle kept as a
# member of a window program or library is a second way and fails, unless its
# line says it is not owned (borrowed from its owner, shared, or held by a
# device context).
found=$(list_source_files | grep -E '^(programs|lib)/.*\.(h|hpp)$' | grep -vE '(_test\.cpp|/testing/)' \
  | xargs grep -nE '^[[:space:]]+(HBITMAP|HFONT|HBRUSH|HICON|HIMAGELIST|HMENU|HPEN)[[:space:]]+m_[A-Za-z0-9_]+' -- 2>/dev/null \
  | grep -v 'not owned' || true)
if [ -n "$found" ]; then
  echo "check-deps: a window handle kept raw as a member (own it through platform/ui/atl/atlgdi.h, or say on its line that it is not owned):" >&2
  echo "$found" >&2
  exit 1
fi

# A picture two test steps show alike is one golden file: byte-identical goldens
# under two names fail, naming each group (point the steps at one of them).
list_golden_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.png'
  else
    find . -name '*.png' | sed 's|^\./||' | grep -vE '(^|/)build[^/]*/'
  fi
}
found=$(list_golden_files | grep -E '(^|/)(testing|golden)/' | tr '\n' '\0' | xargs -0 -r sha256sum \
  | sort | awk '$1 == last { if (!shown) print prev; print; shown = 1; next } { last = $1; prev = $0; shown = 0 }')
if [ -n "$found" ]; then
  echo "check-deps: byte-identical goldens under different names (make them one file):" >&2
  echo "$found" >&2
  exit 1
fi

echo "check-deps: every lookup is in cmake/Dependencies.cmake; no replaced library; no undeclared bare link; every program throw through the helpers; no program target made in lib/; one dialog idiom in the console; window handles through their owners; no golden twice"
