// libmat of the stand-in host. The modules call nothing from it; they link
// it because the host's modules name it among their needed libraries.
