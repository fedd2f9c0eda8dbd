# Installation (cmake --install) and the Debian package (cpack -G DEB).
#
# The programs go into bin/ and their run-time data into share/tarnlight/. The two folder
# names are fixed rather than taken from GNUInstallDirs: the programs look for their data
# in ../share/tarnlight relative to their own folder (ProgramFolderFor in
# common/qt/folders.cpp), so the two must stay in step.

if(NOT TL_BUILD_GUI)
  return()
endif()

set(TL_INSTALL_DATADIR share/tarnlight)
# Debian's own layout (Policy 12.5, 12.7): the copyright file and the changelog under
# share/doc/<package>, compressed manual pages under share/man.
set(TL_INSTALL_DOCDIR share/doc/tarnlight)
set(TL_MAINTAINER "Tarnlight developers <maintainers@tarnlight.org>")
set(TL_HOMEPAGE https://tarnlight.org)
# Folders made by the installation are 0755 whatever the umask of whoever builds the
# package, as Debian requires of a package's folders.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(TARGET tarnlight)
  install(TARGETS tarnlight RUNTIME DESTINATION bin)
endif()
# The viewer is a program of its own; the package carries it whenever this tree builds it.
# Installed it is tarnlight-viewer: a plain "viewer" in /usr/bin may belong to another
# package (dpkg then refuses to install), and a menu entry running "viewer" would start
# whatever comes first in the user's PATH. In the build tree it keeps its short name.
# install(TARGETS) cannot rename, and install(PROGRAMS ... RENAME) would skip the strip
# of `cmake --install --strip` and of the package, so the stripped file is renamed.
if(TARGET viewer)
  install(TARGETS viewer RUNTIME DESTINATION bin)
  install(CODE [[
    set(_tl_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
    file(RENAME "${_tl_bin}/viewer" "${_tl_bin}/tarnlight-viewer")
    message(STATUS "Renamed: ${_tl_bin}/viewer to tarnlight-viewer")
  ]])
endif()

# Everything the programs read at run time: the snapshot sound, and the help file with its
# style sheets and pictures, keeping any subfolders the help file names its pictures by.
# The desktop integration files below go elsewhere.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${TL_INSTALL_DATADIR}
  FILES_MATCHING
    PATTERN "*.wav" PATTERN "*.html" PATTERN "*.htm" PATTERN "*.css"
    PATTERN "*.jpg" PATTERN "*.jpeg" PATTERN "*.png" PATTERN "*.gif"
  PATTERN "desktop" EXCLUDE
  PATTERN "icons" EXCLUDE)

# Desktop menu entries, the file type of the recorded streams, the software-centre entry.
# Debian's triggers of shared-mime-info, desktop-file-utils and the icon cache pick these
# up on installation and removal.
set(_tl_desktop ${PROJECT_SOURCE_DIR}/data/desktop)
install(FILES ${_tl_desktop}/tarnlight.desktop DESTINATION share/applications)
if(TARGET viewer)
  install(FILES ${_tl_desktop}/tarnlight-viewer.desktop DESTINATION share/applications)
endif()
install(FILES ${_tl_desktop}/tarnlight-mime.xml DESTINATION share/mime/packages
  RENAME tarnlight.xml)
install(FILES ${_tl_desktop}/org.tarnlight.Tarnlight.metainfo.xml DESTINATION share/metainfo)

# Icons: the drawings are SVG; the fixed sizes that menus and file managers ask for are
# rendered from them at build time, so the PNGs can never drift from the drawing.
set(_tl_icons tarnlight)
if(TARGET viewer)
  list(APPEND _tl_icons tarnlight-viewer)
endif()
set(TL_ICON_SIZES 48 64 128 256)
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(STATUS "rsvg-convert not found (package librsvg2-bin): installing SVG icons only")
endif()
set(_tl_icon_pngs)
foreach(icon IN LISTS _tl_icons)
  set(svg ${PROJECT_SOURCE_DIR}/data/icons/${icon}.svg)
  install(FILES ${svg} DESTINATION share/icons/hicolor/scalable/apps)
  if(RSVG_CONVERT)
    foreach(size IN LISTS TL_ICON_SIZES)
      set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/${icon}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
        DEPENDS ${svg}
        COMMENT "Rendering ${icon}.svg at ${size}x${size}"
        VERBATIM)
      list(APPEND _tl_icon_pngs ${png})
      install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
  endif()
endforeach()
if(_tl_icon_pngs)
  add_custom_target(tl_icons ALL DEPENDS ${_tl_icon_pngs})
endif()

# The licence, the changelog and the manual pages. Debian wants the changelog and the
# manual pages compressed with gzip -9n: best compression, and no file name or time
# stamp inside, so that two builds of the same source give the same package.
# The changelog's newest entry, the AppStream release and the manual pages' title lines
# must name this version; a version raised in one place only stops the configuration.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _tl_changelog_head LIMIT_COUNT 1)
if(NOT _tl_changelog_head MATCHES "^tarnlight \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${_tl_changelog_head}': its newest "
    "entry must be that of version ${PROJECT_VERSION}")
endif()
file(READ ${_tl_desktop}/org.tarnlight.Tarnlight.metainfo.xml _tl_metainfo)
if(NOT _tl_metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "org.tarnlight.Tarnlight.metainfo.xml has no release ${PROJECT_VERSION}")
endif()
set(_tl_man_pages tarnlight.1)
if(TARGET viewer)
  list(APPEND _tl_man_pages tarnlight-viewer.1)
endif()
foreach(page IN LISTS _tl_man_pages)
  file(STRINGS ${PROJECT_SOURCE_DIR}/man/${page} _tl_title REGEX "^\\.TH ")
  if(NOT _tl_title MATCHES "\"Tarnlight ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "man/${page}: its title line '${_tl_title}' must name Tarnlight "
      "${PROJECT_VERSION}")
  endif()
endforeach()
# Read at configure time, so an edit to any of them configures again.
list(TRANSFORM _tl_man_pages PREPEND ${PROJECT_SOURCE_DIR}/man/ OUTPUT_VARIABLE _tl_read)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tl_read}
  ${PROJECT_SOURCE_DIR}/packaging/changelog ${_tl_desktop}/org.tarnlight.Tarnlight.metainfo.xml)
set(_tl_gzipped)
foreach(source IN LISTS _tl_man_pages ITEMS changelog)
  if(source STREQUAL "changelog")
    set(input ${PROJECT_SOURCE_DIR}/packaging/changelog)
  else()
    set(input ${PROJECT_SOURCE_DIR}/man/${source})
  endif()
  set(output ${PROJECT_BINARY_DIR}/doc/${source}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${input} ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND _tl_gzipped ${output})
endforeach()
add_custom_target(tl_docs ALL DEPENDS ${_tl_gzipped})
list(TRANSFORM _tl_man_pages PREPEND ${PROJECT_BINARY_DIR}/doc/)
list(TRANSFORM _tl_man_pages APPEND .gz)
install(FILES ${_tl_man_pages} DESTINATION share/man/man1)
# A package whose version has no Debian revision is a native package; its changelog is
# changelog.gz (changelog.Debian.gz belongs to packages of another project's source).
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${TL_INSTALL_DOCDIR})
# Each lintian warning that stands is explained in this file, one by one.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
  RENAME tarnlight)

if(TL_BUILD_TESTS)
  add_test(NAME packaging_install
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/check_install.sh ${PROJECT_BINARY_DIR}
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(packaging_install PROPERTIES LABELS packaging TIMEOUT 120)
  # The programs and folders that the README names in the build tree are there; checked
  # in a build of everything, as the README's build/release is.
  if(TL_BUILD_BENCH AND TL_BUILD_GUI)
    add_test(NAME readme_paths
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/check_readme_paths.sh
              ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    set_tests_properties(readme_paths PROPERTIES LABELS packaging TIMEOUT 60)
  endif()
endif()

# The Debian package: tarnlight_<version>_amd64.deb.
set(CPACK_PACKAGE_NAME tarnlight)
set(CPACK_PACKAGE_VENDOR "Tarnlight developers")
set(CPACK_PACKAGE_CONTACT "${TL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TL_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "webcam program: live picture, snapshots, recording, motion")
# Debian wants the long description's lines below 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
  "Tarnlight shows a camera's live picture with zoom, grayscale, mirror, sharpen
and colour corrections, takes snapshots, records MJPEG video (turned into MP4
by ffmpeg when that is set up) and can act on motion. The companion program
tarnlight-viewer plays the MJPEG stream files that Tarnlight records.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the programs link (Qt 6 widgets and network,
# libturbojpeg, libpng, libudev, libasound, ...) and names the Debian packages and
# versions that provide them, so the list follows the code instead of being kept by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Recordings become MP4 files through ffmpeg when it is set in the options.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
# The one maintainer script: it removes man-db's formatted copies of the manual pages
# with the package (everything else is left to the triggers named above).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
