# orvalisk_lazy_library(NAME IMPORTED_TARGET PREFIX): NAME links like IMPORTED_TARGET (its
# headers and compile flags) but binds the library on the first call of each function
# instead of at start-up (Host/Common/include/lazy/LazyLibrary.h): every exported function
# whose name starts with PREFIX gets a trampoline, made here at configure time from the
# library's dynamic symbol table. A program that never calls into the library never loads
# it. The program then needs the library only on the runs that call it, where a missing
# one is a one-line error.
function(orvalisk_lazy_library name imported prefix)
  get_target_property(files ${imported} INTERFACE_LINK_LIBRARIES)
  list(FILTER files INCLUDE REGEX "\\.so(\\.[0-9]+)*$")
  list(LENGTH files found)
  if(NOT found EQUAL 1)
    message(FATAL_ERROR "${imported}: expected one shared library to bind lazily, found '${files}'")
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${files} OUTPUT_VARIABLE header RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n]+)" soname "${header}")
  set(soname ${CMAKE_MATCH_1})
  execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${files} OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_failed)
  if(failed OR nm_failed OR NOT soname)
    message(FATAL_ERROR "${files}: cannot read its SONAME and exported functions (objdump, nm)")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [TW] ${prefix}[A-Za-z0-9_]*" entries "${symbols}")
  list(TRANSFORM entries REPLACE "^[0-9a-f]+ [TW] " "")
  list(REMOVE_DUPLICATES entries)
  list(SORT entries)
  list(LENGTH entries count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${files} exports no function named ${prefix}*")
  endif()

  # The slots start at the binder; the binder hands the library and the slot to
  # orvaliskLazyBind with every argument register saved, then jumps to what it returns.
  set(id ${name})
  set(trampolines "")
  set(names "")
  set(offsets "")
  set(slots "")
  set(index 0)
  set(offset 0)
  foreach(function IN LISTS entries)
    string(APPEND trampolines "\t.globl ${function}\n\t.type ${function}, @function\n\t.p2align 4\n${function}:\n"
                              "\tleaq ${id}_slots+${index}*8(%rip), %r11\n\tjmpq *(%r11)\n\t.size ${function}, .-${function}\n")
    string(APPEND names "\t.asciz \"${function}\"\n")
    string(APPEND offsets "\t.long ${offset}\n")
    string(APPEND slots "\t.quad ${id}_binder\n")
    string(LENGTH "${function}" length)
    math(EXPR offset "${offset} + ${length} + 1")
    math(EXPR index "${index} + 1")
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${id}.S)
  file(CONFIGURE OUTPUT ${source} @ONLY CONTENT [=[
# Made by cmake/LazyLibrary.cmake from @files@ (@count@ functions): do not edit.
	.text
	.p2align 4
	.type @id@_binder, @function
@id@_binder:
	.cfi_startproc
	pushq %rdi
	.cfi_adjust_cfa_offset 8
	pushq %rsi
	.cfi_adjust_cfa_offset 8
	pushq %rdx
	.cfi_adjust_cfa_offset 8
	pushq %rcx
	.cfi_adjust_cfa_offset 8
	pushq %r8
	.cfi_adjust_cfa_offset 8
	pushq %r9
	.cfi_adjust_cfa_offset 8
	pushq %rax
	.cfi_adjust_cfa_offset 8
	subq $128, %rsp
	.cfi_adjust_cfa_offset 128
	movdqu %xmm0, 0(%rsp)
	movdqu %xmm1, 16(%rsp)
	movdqu %xmm2, 32(%rsp)
	movdqu %xmm3, 48(%rsp)
	movdqu %xmm4, 64(%rsp)
	movdqu %xmm5, 80(%rsp)
	movdqu %xmm6, 96(%rsp)
	movdqu %xmm7, 112(%rsp)
	leaq @id@_library(%rip), %rdi
	movq %r11, %rsi
	call orvaliskLazyBind@PLT
	movq %rax, %r11
	movdqu 0(%rsp), %xmm0
	movdqu 16(%rsp), %xmm1
	movdqu 32(%rsp), %xmm2
	movdqu 48(%rsp), %xmm3
	movdqu 64(%rsp), %xmm4
	movdqu 80(%rsp), %xmm5
	movdqu 96(%rsp), %xmm6
	movdqu 112(%rsp), %xmm7
	addq $128, %rsp
	.cfi_adjust_cfa_offset -128
	popq %rax
	.cfi_adjust_cfa_offset -8
	popq %r9
	.cfi_adjust_cfa_offset -8
	popq %r8
	.cfi_adjust_cfa_offset -8
	popq %rcx
	.cfi_adjust_cfa_offset -8
	popq %rdx
	.cfi_adjust_cfa_offset -8
	popq %rsi
	.cfi_adjust_cfa_offset -8
	popq %rdi
	.cfi_adjust_cfa_offset -8
	jmpq *%r11
	.cfi_endproc
	.size @id@_binder, .-@id@_binder

@trampolines@
	.section .rodata
@id@_soname:
	.asciz "@soname@"
@id@_names:
@names@
	.p2align 2
@id@_offsets:
@offsets@
	.data
	.p2align 3
@id@_slots:
@slots@
@id@_library:
	.quad @id@_soname, @id@_names, @id@_offsets, @id@_slots, @count@

	.section .note.GNU-stack,"",@progbits
]=])
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PUBLIC orvalisk_lazy)
  foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value ${imported} ${property})
    if(value)
      set_property(TARGET ${name} PROPERTY ${property} ${value})
    endif()
  endforeach()
endfunction()
