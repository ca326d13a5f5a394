# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian
# package, before it is packed: what Debian's policy asks of a package's files
# beyond what an install lays out. The programs lose the compiler's notes, the
# manual pages are compressed, the licence becomes a machine-readable copyright
# file, the changelog is made from the releases the AppStream metainfo lists,
# and lintian is told what does not apply to a package built outside Debian.
cmake_minimum_required(VERSION 3.25)

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/bin")
  message(FATAL_ERROR "no staged programs below '${root}'")
endif()
set(doc "${root}/${CPACK_SORVANE_DOCDIR}")

# gzip -9n: the best compression, and no name or time stamp in the header, so
# the same input gives the same bytes.
function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# The install has stripped the programs; as Debian's own packaging does, the
# compiler's notes go too.
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_SORVANE_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()

file(GLOB pages "${root}/${CPACK_SORVANE_MANDIR}/man*/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_in_place("${page}")
  endif()
endforeach()

# The licence text goes into the copyright file, so it is not a file of its own.
file(READ "${CPACK_SORVANE_LICENSE}" licence)
file(REMOVE "${doc}/LICENSE")
if(NOT licence MATCHES "^MIT License\n")
  message(FATAL_ERROR "${CPACK_SORVANE_LICENSE} is not the MIT licence the copyright file names")
endif()
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "${CPACK_SORVANE_LICENSE} names no copyright holder")
endif()
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n" "" body "${licence}")
string(STRIP "${body}" body)
# In a copyright file a licence text is indented, an empty line written " .".
string(REGEX REPLACE "\n\n" "\n.\n" body "${body}")
string(REGEX REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body " ${body}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Sorvane

Files: *
Copyright: ${holder}
License: MIT

License: MIT
${body}
")

# One changelog entry per release of the metainfo, newest first as it lists them.
file(READ "${CPACK_SORVANE_METAINFO}" metainfo)
string(REGEX MATCHALL "<release [^>]*>" releases "${metainfo}")
if(NOT releases)
  message(FATAL_ERROR "${CPACK_SORVANE_METAINFO} lists no release")
endif()
set(changelog "")
foreach(release IN LISTS releases)
  if(NOT release MATCHES "version=\"([^\"]+)\"")
    message(FATAL_ERROR "a release without a version in ${CPACK_SORVANE_METAINFO}: ${release}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  if(NOT release MATCHES "date=\"([0-9]+-[0-9]+-[0-9]+)\"")
    message(FATAL_ERROR "a release without a date in ${CPACK_SORVANE_METAINFO}: ${release}")
  endif()
  execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_1} 00:00:00"
                  OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the date of ${release}")
  endif()
  if(changelog STREQUAL "" AND NOT version STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "the newest release in ${CPACK_SORVANE_METAINFO} is ${version}, "
                        "the package's version ${CPACK_PACKAGE_VERSION}: add the release there")
  endif()
  string(APPEND changelog
"${CPACK_PACKAGE_NAME} (${version}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Release ${version}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}

")
endforeach()
string(STRIP "${changelog}" changelog)
file(WRITE "${doc}/changelog.Debian" "${changelog}\n")
gzip_in_place("${doc}/changelog.Debian")

# The first changelog entry closes no "intent to package" bug: this package is
# not uploaded to Debian, so there is none.
file(WRITE "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
"# Built outside Debian's archive: no ITP bug for the first release to close.
${CPACK_PACKAGE_NAME}: initial-upload-closes-no-bugs
")
