# The large local trees of the benchmarks, each made by a function of its
# name that takes the tree's folder. The pictures are empty files: a scan
# only opens them. Sourced by scan_bench.sh and share_bench.sh.

# 20 x 10 x 100 leaf folders (20,220 folders in all), 10 files in each leaf:
# one picture (the extension's letter case varies), nine others, some of them
# named almost like pictures.
make_mixed()
{
  awk -v root="$1" 'BEGIN {
    for (a = 0; a < 20; a++) for (b = 0; b < 10; b++) for (c = 0; c < 100; c++)
      printf "%s/a%02d/b%02d/Ordner %03d\n", root, a, b, c
  }' | xargs -d '\n' mkdir -p
  awk -v root="$1" 'BEGIN {
    split("jpg JPG bmp Jpg BMP", pic, " ")
    split("txt jpeg png doc gif bm jpg.txt xml dat", other, " ")
    n = 0
    for (a = 0; a < 20; a++) for (b = 0; b < 10; b++) for (c = 0; c < 100; c++) {
      d = sprintf("%s/a%02d/b%02d/Ordner %03d", root, a, b, c)
      printf "%s/Bild %06d.%s\n", d, n, pic[n % 5 + 1]
      for (k = 1; k <= 9; k++) printf "%s/datei%d.%s\n", d, k, other[k]
      n++
    }
  }' | xargs -d '\n' touch
}

# A camera's library: a folder per year, one per day of shooting below it,
# 50 photos in each (2,000 folders and 100,000 pictures below the years).
make_library()
{
  awk -v root="$1" 'BEGIN {
    for (y = 0; y < 20; y++) for (d = 0; d < 100; d++) printf "%s/%d/%d-%03d\n", root, 2000 + y, 2000 + y, d
  }' | xargs -d '\n' mkdir -p
  awk -v root="$1" 'BEGIN {
    n = 0
    for (y = 0; y < 20; y++) for (d = 0; d < 100; d++) for (k = 0; k < 50; k++)
      printf "%s/%d/%d-%03d/IMG_%06d.JPG\n", root, 2000 + y, 2000 + y, d, n++
  }' | xargs -d '\n' touch
}

# 100,000 pictures in one folder, as a phone's camera folder copied whole.
make_flat()
{
  mkdir -p "$1"
  awk -v root="$1" 'BEGIN { for (n = 0; n < 100000; n++) printf "%s/IMG_%06d.jpg\n", root, n }' | xargs -d '\n' touch
}

# A camera's card copied whole: DCIM with 4 folders of 1,000 photos, as a
# camera numbers them (4,000 pictures in all).
make_camera()
{
  awk -v root="$1" 'BEGIN {
    for (f = 0; f < 4; f++) printf "%s/DCIM/%dCANON\n", root, 100 + f
  }' | xargs -d '\n' mkdir -p
  awk -v root="$1" 'BEGIN {
    for (n = 1; n <= 4000; n++) printf "%s/DCIM/%dCANON/IMG_%04d.JPG\n", root, 100 + int((n - 1) / 1000), n
  }' | xargs -d '\n' touch
}

# A phone's camera folder: 5,000 photos in one folder.
make_dcim()
{
  mkdir -p "$1/DCIM/100APPLE"
  awk -v root="$1" 'BEGIN { for (n = 1; n <= 5000; n++) printf "%s/DCIM/100APPLE/IMG_%04d.JPG\n", root, n }' |
    xargs -d '\n' touch
}
