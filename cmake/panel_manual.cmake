# The control panel's manual: HTML pages made from the README's sections
# (set-up, the web console, probe packages, the control panel and each of
# its sub-sections) with Debian's cmark, into OUT as help/norvane/ holds them.
#   cmake -DREADME=<README.md> -DCMARK=<cmark> -DOUT=<folder> -P panel_manual.cmake
cmake_minimum_required(VERSION 3.20)
file(READ "${README}" readme)
file(MAKE_DIRECTORY "${OUT}")

# The body of the section "<level> <title>" up to the next heading of its
# level or a higher one.
function(nv_section level title out)
  set(marker "\n${level} ${title}\n")
  string(FIND "${readme}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no section '${level} ${title}' for the panel's manual")
  endif()
  string(LENGTH "${marker}" length)
  math(EXPR start "${at} + ${length}")
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(level STREQUAL "###")
    string(FIND "${rest}" "\n### " sub)
    if(NOT sub EQUAL -1 AND (end EQUAL -1 OR sub LESS end))
      set(end ${sub})
    endif()
  endif()
  if(NOT end EQUAL -1)
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  set(${out} "${rest}" PARENT_SCOPE)
endfunction()

# Markdown to HTML (cmark's safe default: raw HTML in the text is left out).
function(nv_html markdown out)
  set(source "${OUT}/.page.md")
  file(WRITE "${source}" "${markdown}")
  execute_process(COMMAND "${CMARK}" --to html "${source}" OUTPUT_VARIABLE html RESULT_VARIABLE rc)
  file(REMOVE "${source}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmark could not convert a section of README.md (${rc})")
  endif()
  set(${out} "${html}" PARENT_SCOPE)
endfunction()

set(nav "<nav><a href=\"index.html\">Contents</a> | <a href=\"setup.html\">Set-up</a> | <a href=\"console.html\">The web console</a> | <a href=\"probes.html\">Probe packages</a> | <a href=\"panel.html\">The control panel</a></nav>")
set(style "body{font-family:Inter,'Noto Sans',sans-serif;max-width:52em;margin:2em auto;padding:0 1em;line-height:1.5;color:#1f2933}nav{font-size:.9em;margin-bottom:1.5em}h1{font-weight:500}code,pre{font-family:'Noto Sans Mono',monospace;background:#f3f5f7}pre{padding:.6em;overflow-x:auto}a{color:#5c5a00}")

function(nv_page file title body)
  file(WRITE "${OUT}/${file}" "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Norvane Monitor - ${title}</title>\n<style>${style}</style>\n</head>\n<body>\n${nav}\n<h1>${title}</h1>\n${body}</body>\n</html>\n")
endfunction()

# The sections and the pages the panel's dialogs open.
set(pages
  "setup.html|##|Set-up"
  "console.html|##|The web console"
  "probes.html|##|Probe packages"
  "panel.html|##|The control panel"
  "dcp-main-window.html|###|The main window"
  "dcp-quick-start.html|###|Quick Start"
  "dcp-general-settings.html|###|General Settings"
  "install-first-tls.html|###|The HTTPS certificate"
  "dcp-access-directory.html|###|Access accounts and directory sign-in")
set(contents "")
foreach(entry IN LISTS pages)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 level)
  list(GET parts 2 title)
  nv_section("${level}" "${title}" markdown)
  nv_html("${markdown}" html)
  if(level STREQUAL "###")
    set(html "${html}<p>Part of <a href=\"panel.html\">The control panel</a>.</p>\n")
    string(APPEND contents "<li class=\"sub\"><a href=\"${file}\">${title}</a></li>\n")
  else()
    string(APPEND contents "<li><a href=\"${file}\">${title}</a></li>\n")
  endif()
  nv_page("${file}" "${title}" "${html}")
endforeach()
nv_page("index.html" "Manual" "<p>Norvane Monitor: the monitoring server <code>norvand</code> and its control panel <code>norvangui</code>.</p>\n<ul>\n${contents}</ul>\n")
