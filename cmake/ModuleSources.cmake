# The module's sources, listed once, as the library instances it links (one folder each).
# The image and every host variant are put together from these components.
set(ORVALISK_ROOT ${CMAKE_SOURCE_DIR})
# The driver's package: what goes into the image, and nothing of the host.
set(ORVALISK_MODULE_ROOT ${ORVALISK_ROOT}/Module)

# The settings header lives in a folder of its own: an EDK II build of the package looks in
# the driver's folder first for the AutoGen.h it generates (docs/edk2.md).
set(ORVALISK_INCLUDE_DIRS
  ${ORVALISK_MODULE_ROOT}/Include
  ${ORVALISK_MODULE_ROOT}/Universal/Smm/Orvalisk
  ${ORVALISK_MODULE_ROOT}/Universal/Smm/Orvalisk/Settings)

# The build settings' defaults (_PCD_VALUE_...); a variant overrides them with -D.
set(ORVALISK_SETTINGS_HEADER ${ORVALISK_MODULE_ROOT}/Universal/Smm/Orvalisk/Settings/AutoGen.h)

# orvalisk_component(<name> <folder> [SOURCES f...] [IMAGE f...] [HOST f...])
#   A library instance in <folder> (relative to the checkout). Its sources are SOURCES, or
#   without them every .cpp directly in the folder. The lowest layer has two backends: the
#   image's (the folder's X64/ and IMAGE) and the host build's (its Host/ and HOST).
function(orvalisk_component name folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;IMAGE;HOST" ${ARGN})
  set(dir ${ORVALISK_ROOT}/${folder})
  list(TRANSFORM ARG_IMAGE PREPEND ${dir}/)
  list(TRANSFORM ARG_HOST PREPEND ${dir}/)
  file(GLOB image CONFIGURE_DEPENDS ${dir}/X64/*.cpp ${dir}/X64/*.S)
  file(GLOB host CONFIGURE_DEPENDS ${dir}/Host/*.cpp ${dir}/Host/*.S)
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE shared)
  else()
    file(GLOB shared CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(ARG_IMAGE OR ARG_HOST)
      list(REMOVE_ITEM shared ${ARG_IMAGE} ${ARG_HOST})
    endif()
  endif()
  # The files whose text decides which settings the component reads (see HostModule.cmake).
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h ${dir}/X64/*.h ${dir}/Host/*.h)
  list(REMOVE_ITEM headers ${ORVALISK_SETTINGS_HEADER})
  set_property(GLOBAL APPEND PROPERTY ORVALISK_COMPONENTS ${name})
  set_property(GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_DIR ${dir})
  set_property(GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_SOURCES ${shared})
  set_property(GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_IMAGE ${image} ${ARG_IMAGE})
  set_property(GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_HOST ${host} ${ARG_HOST})
  set_property(GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_HEADERS ${headers})
endfunction()

# orvalisk_component_sources(<out> <component> IMAGE|HOST): what one build compiles of it.
function(orvalisk_component_sources out name backend)
  get_property(known GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_DIR SET)
  if(NOT known)
    message(FATAL_ERROR "no module component named ${name}")
  endif()
  get_property(shared GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_SOURCES)
  get_property(own GLOBAL PROPERTY ORVALISK_COMPONENT_${name}_${backend})
  set(${out} ${shared} ${own} PARENT_SCOPE)
endfunction()

# The module's own libraries. The debug library, the start-up file and the entry routine
# are components of their own so that host tests can swap or leave them out.
orvalisk_component(PlatformHookLib Module/Library/PlatformHookLib)
orvalisk_component(SerialPortLib Module/Library/SerialPortLib)
orvalisk_component(MemoryLogLib Module/Library/MemoryLogLib)
orvalisk_component(BaseDebugLibSerialPort Module/Library/BaseDebugLibSerialPort)
orvalisk_component(AutoGen Module/Universal/Smm/Orvalisk SOURCES AutoGen.cpp)
orvalisk_component(Entry Module/Universal/Smm/Orvalisk SOURCES Orvalisk.cpp)

# The platform library instances it links.
orvalisk_component(BaseLib Module/Sdk/BaseLib)
orvalisk_component(BaseMemoryLib Module/Sdk/BaseMemoryLib)
orvalisk_component(BaseIoLibIntrinsic Module/Sdk/BaseIoLibIntrinsic IMAGE IoLibX64.cpp HOST IoLibHost.cpp)
orvalisk_component(BasePciExpressLib Module/Sdk/BasePciExpressLib)
orvalisk_component(BasePciLibPciExpress Module/Sdk/BasePciLibPciExpress)
orvalisk_component(BasePrintLib Module/Sdk/BasePrintLib)
orvalisk_component(DxeHobLib Module/Sdk/DxeHobLib)
orvalisk_component(SmmMemoryAllocationLib Module/Sdk/SmmMemoryAllocationLib)
orvalisk_component(SmmServicesTableLib Module/Sdk/SmmServicesTableLib)
orvalisk_component(UefiBootServicesTableLib Module/Sdk/UefiBootServicesTableLib)
orvalisk_component(UefiRuntimeServicesTableLib Module/Sdk/UefiRuntimeServicesTableLib)
orvalisk_component(UefiLib Module/Sdk/UefiLib)
orvalisk_component(UefiDriverEntryPoint Module/Sdk/UefiDriverEntryPoint)
# The host build's binding of the lowest layer to the machine it runs against.
orvalisk_component(HostBackend Module/Sdk/Host HOST HostBackend.cpp)

get_property(ORVALISK_MODULE_COMPONENTS GLOBAL PROPERTY ORVALISK_COMPONENTS)

# The print library alone, for its benchmark.
orvalisk_component_sources(ORVALISK_PRINTLIB_SOURCES BasePrintLib HOST)
