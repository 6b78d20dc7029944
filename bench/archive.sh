# Shared by the bench scripts (sourced): a flash archive of incompressible
# images, as a large build comes.

# write_flash_archive ZIP SIZE_MIB [PARTS]: ZIP holds a fastboot flash.xml
# and PARTS (4) images of random bytes, SIZE_MIB in all.
write_flash_archive() {
    zip_out=$1
    parts=${3:-4}
    src=$(mktemp -d "$(dirname "$zip_out")/src.XXXXXX")
    {
        echo '<?xml version="1.0"?>'
        echo '<flashfile version="1.0"><id>fastboot</id><platform>bench</platform>'
        i=1
        while [ "$i" -le "$parts" ]; do
            head -c "$(($2 / parts * 1024 * 1024))" /dev/urandom > "$src/part$i.img"
            echo "<file TYPE=\"PART$i\"><name>part$i.img</name></file>"
            echo "<command><string>fastboot flash part$i \$part${i}_file</string></command>"
            i=$((i + 1))
        done
        echo '</flashfile>'
    } > "$src/flash.xml"
    (cd "$src" && 7z a -tzip -mx=1 "$zip_out" flash.xml part*.img >/dev/null)
    rm -rf "$src"
}
