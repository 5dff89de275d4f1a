// A table that refers to a scope no other table defines: Linux must refuse to resolve it.
DefinitionBlock ("", "SSDT", 2, "VEXIL ", "Unresolv", 0x00001000)
{
    External (\_SB.NOPE, DeviceObj)

    Scope (\_SB.NOPE)
    {
        Name (XVAL, 0x01)
    }
}
