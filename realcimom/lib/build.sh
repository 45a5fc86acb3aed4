# What the suite builds for every CIMOM, into RC_PREFIX: the published CMPI C++ binding (from the
# tree's unmodified copy, third_party/sblim-cmpi-devel), its patched copy, the Tarvik base
# library, libtarviksmash in its real-binding mode, the test authentication library, and every
# provider directory. Sourced after harness.sh.
#
# Layout below RC_PREFIX: the binding's headers in include/cmpi/, its CmpiImpl.cpp in
# share/cmpi/ (published) and share/cmpi-patched/ (CmpiBroker::invokeMethod calling the C
# broker's invokeMethod, patches/binding/invokemethod.diff); lib/libtarvik.so with
# include/tarvik/; libtarviksmash with its CMake package and pkg-config file; the test
# authentication library lib/sfcb/libsfcTarvikTestAuthentication.so; the providers in
# lib/cmpi-published/ and lib/cmpi-patched/ (one build per binding); the users file
# etc/tarvik-test-users.
#
# Each provider directory is a standalone CMake project given
#   -DCMAKE_PREFIX_PATH=$RC_PREFIX -DCMAKE_INSTALL_PREFIX=$RC_PREFIX
#   -DCMPI_CPP_IMPL=$RC_PREFIX/share/cmpi[-patched]/CmpiImpl.cpp
#   -DTARVIK_BASE_LIBRARY=$RC_PREFIX/lib/libtarvik.so
#   -DCMPI_PROVIDER_DIR=$RC_PREFIX/lib/cmpi-published|cmpi-patched
#   -DTARVIK_TEST_USERS=$RC_PREFIX/etc/tarvik-test-users
# and holds one class .mof and one sfcb .reg, the one source of its registration in every CIMOM.

RC_BINDING_DIR=
rc_build_all() {
    rc_build_binding
    rc_build_tarvik_base
    rc_build_library
    rc_build_auth
    rc_build_providers
}

rc_build_binding() {
    RC_BINDING_DIR=${TARVIKSMASH_CMPI_DIR:-$RC_REPO/third_party/sblim-cmpi-devel}
    [ -f "$RC_BINDING_DIR/CmpiImpl.cpp" ] && [ -f "$RC_BINDING_DIR/cmpi/cmpidt.h" ] ||
        rc_die "$RC_BINDING_DIR holds no published binding (CmpiImpl.cpp, cmpi/*.h)" \
            "set TARVIKSMASH_CMPI_DIR to a copy of sblim-cmpi-devel, or restore third_party/sblim-cmpi-devel"
    rc_log "the published CMPI C++ binding from $RC_BINDING_DIR"
    mkdir -p "$RC_PREFIX/include/cmpi"
    install -p -m 644 "$RC_BINDING_DIR"/cmpi/*.h "$RC_PREFIX/include/cmpi/"
    install -p -D -m 644 "$RC_BINDING_DIR/CmpiImpl.cpp" "$RC_PREFIX/share/cmpi/CmpiImpl.cpp"
    local patched=$RC_DIR/src/cmpi-patched
    rm -rf "$patched"
    mkdir -p "$patched"
    cp "$RC_BINDING_DIR/CmpiImpl.cpp" "$patched/"
    rc_logged binding-patch patch -d "$patched" -p1 -i "$RC_REPO/realcimom/patches/binding/invokemethod.diff"
    # Only a changed file is installed, so that the providers are not rebuilt for nothing.
    if ! cmp -s "$patched/CmpiImpl.cpp" "$RC_PREFIX/share/cmpi-patched/CmpiImpl.cpp"; then
        install -D -m 644 "$patched/CmpiImpl.cpp" "$RC_PREFIX/share/cmpi-patched/CmpiImpl.cpp"
    fi
}

# cmake configure + build + install of a standalone project: rc_cmake_project NAME SRC ARGS...
rc_cmake_project() {
    local name=$1 src=$2
    shift 2
    local build=$RC_DIR/build/$name
    rc_logged "$name-configure" cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_PREFIX_PATH="$RC_PREFIX" -DCMAKE_INSTALL_PREFIX="$RC_PREFIX" "$@"
    rc_logged "$name-build" cmake --build "$build" -j "$RC_JOBS"
    rc_logged "$name-install" cmake --install "$build"
}

rc_build_tarvik_base() {
    rc_log "building the Tarvik base library (libtarvik.so)"
    rc_cmake_project tarvik-base "$RC_REPO/realcimom/tarvik-base" -DCMAKE_INSTALL_LIBDIR=lib
}

rc_build_library() {
    rc_log "building libtarviksmash against the published binding"
    # The binding the providers compile in (its headers are the same in the patched copy), and
    # the Tarvik base library installed above.
    rc_cmake_project libtarviksmash "$RC_REPO" -DCMAKE_INSTALL_LIBDIR=lib \
        -DTARVIKSMASH_WERROR=ON \
        -DTARVIKSMASH_CMPI_DIR="$RC_BINDING_DIR" \
        -DTARVIKSMASH_TARVIK_INCLUDE_DIR="$RC_PREFIX/include"
}

rc_build_auth() {
    rc_log "building the test authentication library"
    install -D -m 600 "$RC_USERS_FILE" "$RC_PREFIX/etc/tarvik-test-users"
    rc_cmake_project auth "$RC_REPO/realcimom/auth" \
        -DTARVIK_TEST_USERS="$RC_PREFIX/etc/tarvik-test-users" -DSFCB_LIBRARY_DIR="$RC_PREFIX/lib/sfcb"
}

rc_provider_dirs() {
    local d
    if [ -f "$RC_REPO/examples/provider/CMakeLists.txt" ]; then
        echo "$RC_REPO/examples/provider"
    fi
    for d in "$RC_REPO"/realcimom/providers/*/; do
        [ -f "$d/CMakeLists.txt" ] && echo "${d%/}"
    done
}

# What a world stages: RC_STAGE_DIRS (directories, one a line or space-separated; a phase sets it
# for a world of its own) or every provider directory. A directory that holds several providers
# (examples/provider) is staged as units of one .reg and the MOF of its classes each: by default
# its fixed-table provider only (its Tarvik_Fan is the IPMI provider's too).
rc_stage_dirs() {
    if [ -n "${RC_STAGE_DIRS:-}" ]; then
        # shellcheck disable=SC2086  # one directory a word
        printf '%s\n' $RC_STAGE_DIRS
        return 0
    fi
    local d
    while read -r d; do
        if [ "$d" = "$RC_REPO/examples/provider" ]; then
            rc_stage_unit example-fan "$d/Tarvik_Fan.reg" "$d/Tarvik_Fan.mof"
        else
            echo "$d"
        fi
    done < <(rc_provider_dirs)
}

# A staging unit made from a .reg and the MOFs of its classes: rc_stage_unit NAME REG MOF...;
# prints its directory ($RC_DIR/stage-units/NAME: NAME.reg, NAME.mof).
rc_stage_unit() {
    local name=$1 reg=$2 dir=$RC_DIR/stage-units/$1
    shift 2
    mkdir -p "$dir"
    cp "$reg" "$dir/$name.reg"
    cat "$@" >"$dir/$name.mof"
    echo "$dir"
}

rc_build_provider() {
    local dir=$1 binding impl name
    name=$(basename "$dir")
    for binding in published patched; do
        impl=$RC_PREFIX/share/cmpi/CmpiImpl.cpp
        [ "$binding" = patched ] && impl=$RC_PREFIX/share/cmpi-patched/CmpiImpl.cpp
        rc_cmake_project "provider-$name-$binding" "$dir" \
            -DCMPI_CPP_IMPL="$impl" \
            -DTARVIK_BASE_LIBRARY="$RC_PREFIX/lib/libtarvik.so" \
            -DCMPI_PROVIDER_DIR="$RC_PREFIX/lib/cmpi-$binding" \
            -DTARVIK_TEST_USERS="$RC_PREFIX/etc/tarvik-test-users"
    done
}

rc_build_providers() {
    local dir
    while read -r dir; do
        rc_log "building provider $(basename "$dir")"
        rc_build_provider "$dir"
    done < <(rc_provider_dirs)
}

# ---- what a provider directory holds, for the back ends' staging

# The MOF with the block declaring class $2 left out (blocks are separated by blank lines).
rc_mof_without() {
    awk -v cls="$2" 'BEGIN { RS = ""; ORS = "\n\n" }
        { if ($0 !~ ("(^|\n)class " cls "([ \n]|$)")) print }' "$1"
}

# The configuration MOF of a world: WDIR [-x CLASS]...; prints its path (WDIR/tarvik-config.mof).
rc_world_config_mof() {
    local mof=$1/tarvik-config.mof
    shift
    cp "${RC_CONFIG_MOF:-$RC_REPO/mof/tarvik-config.mof}" "$mof"
    while [ $# -gt 0 ]; do
        case $1 in
        -x) rc_mof_without "$mof" "$2" >"$mof.tmp" && mv "$mof.tmp" "$mof"; shift 2 ;;
        *) rc_die "stage: unknown argument $1" ;;
        esac
    done
    echo "$mof"
}

# A provider directory's one class MOF (an OpenPegasus registration, *-registration.mof, beside
# it is not one) and its one sfcb .reg; the namespaces that a .reg names.
rc_class_mof() {
    local mofs=() f
    for f in "$1"/*.mof; do
        [ -f "$f" ] && [[ $f != *-registration.mof ]] && mofs+=("$f")
    done
    [ ${#mofs[@]} -eq 1 ] || rc_die "$1 must hold exactly one .mof (besides *-registration.mof)"
    echo "${mofs[0]}"
}
rc_provider_reg() {
    local regs=("$1"/*.reg)
    [ ${#regs[@]} -eq 1 ] && [ -f "${regs[0]}" ] || rc_die "$1 must hold exactly one .reg"
    echo "${regs[0]}"
}
rc_reg_namespaces() {
    awk '$1 == "namespace:" { for (i = 2; i <= NF; i++) print $i }' "$1" | sort -u
}

# The options of a CIMOM's start: --auth (RC_AUTH=1, else 0) and --binding published|patched.
rc_start_options() {
    RC_AUTH=0
    RC_BINDING=published
    while [ $# -gt 0 ]; do
        case $1 in
        --auth) RC_AUTH=1; shift ;;
        --binding) RC_BINDING=$2; shift 2 ;;
        *) rc_die "start: unknown argument $1" ;;
        esac
    done
}

# A stamp: STAMP-FILE SUM; true when the build it stands for is done with the same inputs.
rc_stamped() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
