# orbelan_add_proto_library(NAME <target> PROTOS <files...> [GRPC])
# Compiles .proto files with protoc (and grpc_cpp_plugin with GRPC) into a static
# library. Files are named from the source root, so a header is included as
# "app/shared/generated/<name>.pb.h".
include_guard(GLOBAL)

function(orbelan_add_proto_library)
  # Imported targets are visible only in the folder that found them.
  if(NOT TARGET protobuf::libprotobuf)
    find_package(Protobuf REQUIRED)
  endif()
  if(NOT TARGET gRPC::grpc++)
    find_package(gRPC CONFIG REQUIRED)
  endif()
  cmake_parse_arguments(P "GRPC" "NAME" "PROTOS" ${ARGN})
  set(sources "")
  foreach(proto IN LISTS P_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outputs ${PROJECT_BINARY_DIR}/${stem}.pb.cc ${PROJECT_BINARY_DIR}/${stem}.pb.h)
    set(args --proto_path=${PROJECT_SOURCE_DIR} --cpp_out=${PROJECT_BINARY_DIR})
    set(deps protobuf::protoc)
    if(P_GRPC)
      list(APPEND outputs ${PROJECT_BINARY_DIR}/${stem}.grpc.pb.cc ${PROJECT_BINARY_DIR}/${stem}.grpc.pb.h)
      list(APPEND args --grpc_out=${PROJECT_BINARY_DIR}
                       --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>)
    endif()
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND protobuf::protoc ${args} ${abs}
      DEPENDS ${abs} ${deps}
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND sources ${outputs})
  endforeach()
  add_library(${P_NAME} STATIC ${sources})
  # Generated code is not ours to warn about.
  target_compile_options(${P_NAME} PRIVATE -w)
  set_target_properties(${P_NAME} PROPERTIES ORBELAN_NO_PCH ON)
  target_include_directories(${P_NAME} SYSTEM PUBLIC ${PROJECT_BINARY_DIR})
  target_link_libraries(${P_NAME} PUBLIC protobuf::libprotobuf)
  if(P_GRPC)
    target_link_libraries(${P_NAME} PUBLIC gRPC::grpc++)
  endif()
endfunction()
