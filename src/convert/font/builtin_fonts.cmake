# The sixteen built-in font files: Carlito 1.103 (Debian fonts-crosextra-carlito
# 20220224-1) and Liberation 2.1.5 (Debian fonts-liberation2 2.1.5-1), embedded
# once each by builtin_fonts.S.in. The configure step refuses files whose
# SHA-256 differs from the pinned one.
set(QRV_CARLITO_DIR "/usr/share/fonts/truetype/crosextra" CACHE PATH "Folder of the Carlito 1.103 files")
set(QRV_LIBERATION_DIR "/usr/share/fonts/truetype/liberation2" CACHE PATH "Folder of the Liberation 2.1.5 files")

set(QRV_BUILTIN_FONTS
  "carlito_r|${QRV_CARLITO_DIR}/Carlito-Regular.ttf|b4ff23ba370cc95a3c349336b73f9c28514a1371210f89832efc85c4b1ea7131"
  "carlito_b|${QRV_CARLITO_DIR}/Carlito-Bold.ttf|0f62ab34ad5d079a0a28fac01bcf7c7a724a4db4d6cb99cab9cabff382fbb80f"
  "carlito_i|${QRV_CARLITO_DIR}/Carlito-Italic.ttf|718a0663864d37a4868220a19b9668a5fe10a46197f6df367b4c2c30c04c026c"
  "carlito_bi|${QRV_CARLITO_DIR}/Carlito-BoldItalic.ttf|380764b6898d7b73ceae6384b2958b196d2a0428962ef3adf138d27947228666"
  "sans_r|${QRV_LIBERATION_DIR}/LiberationSans-Regular.ttf|8d91388f1d3604b3b8ae0e3ee2d140e50cd6122f9214514f4aca772540a4076d"
  "sans_b|${QRV_LIBERATION_DIR}/LiberationSans-Bold.ttf|ba0e0dc3f7aca5b0afbc31e800531ee43be3aa79ae35b2ef1f6470a9547765c4"
  "sans_i|${QRV_LIBERATION_DIR}/LiberationSans-Italic.ttf|01f559e5c501d3d5777647c6a92b3ff37a4523bcf4f3b6e97ae052af567618b1"
  "sans_bi|${QRV_LIBERATION_DIR}/LiberationSans-BoldItalic.ttf|15c1068175252e4adee6d3721bf74064ffe437f679d9dbaeacd03fa7711a041b"
  "serif_r|${QRV_LIBERATION_DIR}/LiberationSerif-Regular.ttf|29d12439831b7f59194efec85872f24f54eff05738933f9a860220d2abff88ba"
  "serif_b|${QRV_LIBERATION_DIR}/LiberationSerif-Bold.ttf|446a4421f297698427170fd7db20e59169a4188baaaf940e9bea58af6341a723"
  "serif_i|${QRV_LIBERATION_DIR}/LiberationSerif-Italic.ttf|c1830c433ab41379f1139fac388989d37c9f08c81e1bd643efdcc7946db30753"
  "serif_bi|${QRV_LIBERATION_DIR}/LiberationSerif-BoldItalic.ttf|36dd6965be8915f6d7efb259757f1f7546a7c6f72c53a20bbe4ae7092f2cd558"
  "mono_r|${QRV_LIBERATION_DIR}/LiberationMono-Regular.ttf|6b3809450cf6253b36d157198dc15004a5fbade9abad5543c377feb7bb29139c"
  "mono_b|${QRV_LIBERATION_DIR}/LiberationMono-Bold.ttf|29534b0aad22fa386843365da6f04102df8d6a076e06a2a5ce270f83dd1bf351"
  "mono_i|${QRV_LIBERATION_DIR}/LiberationMono-Italic.ttf|b35c3fc2f2d607782bcac01367f419a4a36d0fc48b2115ce6d17498343c3086e"
  "mono_bi|${QRV_LIBERATION_DIR}/LiberationMono-BoldItalic.ttf|f9f61b3d7f06f2f3f79faa961d77395cf35ade72cdec8521d7e60397194774da"
)

set(QRV_BUILTIN_FONT_ASM "")
set(QRV_BUILTIN_FONT_FILES "")
foreach(entry IN LISTS QRV_BUILTIN_FONTS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 sym)
  list(GET parts 1 path)
  list(GET parts 2 want)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "built-in font ${path} is missing (run scripts/bootstrap)")
  endif()
  file(SHA256 "${path}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "built-in font ${path} has SHA-256 ${got}, expected ${want}")
  endif()
  list(APPEND QRV_BUILTIN_FONT_FILES "${path}")
  string(APPEND QRV_BUILTIN_FONT_ASM
    "  .globl qrv_font_${sym}\n  .hidden qrv_font_${sym}\n  .type qrv_font_${sym}, @object\n  .balign 16\n"
    "qrv_font_${sym}:\n  .incbin \"${path}\"\nqrv_font_${sym}_end:\n"
    "  .globl qrv_font_${sym}_size\n  .hidden qrv_font_${sym}_size\n  .balign 8\n"
    "qrv_font_${sym}_size:\n  .quad qrv_font_${sym}_end - qrv_font_${sym}\n")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/builtin_fonts.S.in"
  "${CMAKE_CURRENT_BINARY_DIR}/builtin_fonts.S" @ONLY)
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/builtin_fonts.S" PROPERTIES
  OBJECT_DEPENDS "${QRV_BUILTIN_FONT_FILES}")
