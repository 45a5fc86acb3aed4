# Phase: what the CIMOM answers a provider's failed up-calls (the CIMOM's own status texts).

check_upcall_status() {
    check_eq "up-call: class absent from the namespace" \
        "rc=5 msg=$(cimom_expect invalid_class Tarvik_NoSuchClass)" \
        "$(probe_call Upcall Namespace=root/cimv2,ClassName=Tarvik_NoSuchClass)"
    check_eq "up-call: absent namespace" "rc=3 msg=$(cimom_expect invalid_namespace root/nosuchnamespace)" \
        "$(probe_call Upcall Namespace=root/nosuchnamespace,ClassName=Tarvik_Chassis)"
    check_eq "up-call: a class with no instances" "rc=0 count=0" \
        "$(probe_call Upcall Namespace=root/cimv2,ClassName=Tarvik_Chassis)"
}

phase_add "up-call status" 60 absent check_upcall_status
