package velqor.load;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.List;
import java.util.Random;

/**
 * Names of TIFF plates that change together while the load runs, for
 * Versions: each group is one subject whose state is which version every one
 * of its names shows, and a request about it must read one state that really
 * stood on disk.
 *
 * - A job folder replaced whole: "d" is a symbolic link to one of the
 *   folders f0/ to f3/ (each holding plate.tif and plate2.tif, other
 *   versions in each), retargeted by renaming a new link over it; "d2" is a
 *   link to "d". Four states.
 * - A chain of links: cur.tif -> mid.tif -> ver/tN.tif, the middle link
 *   retargeted. Five states.
 * - Two hard links a.tif and b.tif of one file: a new version is renamed over
 *   a.tif, then 1 to 5 ms later a hard link of it over b.tif.
 * - A set replaced file by file: set/C.tif, then 1 to 5 ms later set/M.tif,
 *   each renamed over.
 *
 * The two pairs step through their versions in a cycle (0, 1, ..., 4, 0), so
 * the states that stand are "both at k" and the half-replaced "first at k+1,
 * second at k"; any other combination (an older first name with a newer
 * second) never stood on disk and is a mix. The links and the folder are
 * retargeted at random, every state being whole.
 *
 * Built once by Versions.make; each group is changed by a thread of its own
 * (Versions.replacers) and, before the load, put into each state by the
 * warm-up's single thread.
 */
final class NameGroups {
    private NameGroups() {}

    /**
     * Colours for the first two channels: the set's previews then show which
     * file was read as which channel (without them the two separations of a
     * set are both black, and a picture of versions i|j equals one of j|i).
     */
    static final String TWO_COLOURS = "&coldef=0%20[Cyan]%2016776960%200,1%20[Magenta]%2016711935%200";

    /** The groups and their request forms, added to the versions' (files under folder, from the TIFF versions). */
    static void add(Versions versions, Path folder, List<byte[]> tiffs) throws Exception {
        // The job folder: fK/ holds versions K and K + 1.
        Path swap = Files.createDirectories(folder.resolve("swap"));
        String[] folders = new String[tiffs.size() - 1];
        for (int k = 0; k < folders.length; ++k) {
            folders[k] = "f" + k;
            Path f = Files.createDirectories(swap.resolve(folders[k]));
            Files.write(f.resolve("plate.tif"), tiffs.get(k));
            Files.write(f.resolve("plate2.tif"), tiffs.get(k + 1));
        }
        Group d = subject(versions, new Retargeted(Versions.FOLDER, swap.resolve("d"), tiffs, folders));
        Files.createSymbolicLink(swap.resolve("d2"), Path.of("d"));
        form(versions, d, "set", "file=" + swap + "/d/plate.tif|" + swap + "/d/plate2.tif" + TWO_COLOURS);
        form(versions, d, "named twice", "file=" + swap + "/d/plate.tif|" + swap + "/./d/plate.tif");
        form(versions, d, "by d2 -> d", "file=" + swap + "/d2/plate.tif|" + swap + "/d/plate.tif");

        // The chain: cur.tif -> mid.tif -> ver/tN.tif.
        Path chain = Files.createDirectories(folder.resolve("chain"));
        Path ver = Files.createDirectories(chain.resolve("ver"));
        String[] files = new String[tiffs.size()];
        for (int k = 0; k < files.length; ++k) {
            files[k] = "ver/t" + k + ".tif";
            Files.write(ver.resolve("t" + k + ".tif"), tiffs.get(k));
        }
        Group mid = subject(versions, new Retargeted(Versions.CHAIN, chain.resolve("mid.tif"), tiffs, files));
        Files.createSymbolicLink(chain.resolve("cur.tif"), Path.of("mid.tif"));
        form(versions, mid, "both named", "file=" + chain + "/cur.tif|" + mid.file);
        form(versions, mid, "diff", "file=" + chain + "/cur.tif&diff=" + mid.file + "&dmode=4");

        Path linked = Files.createDirectories(folder.resolve("linked"));
        Pair pair = subject(versions,
                new Pair(Versions.HARD_LINKS, linked.resolve("a.tif"), linked.resolve("b.tif"), tiffs, 0, true));
        form(versions, pair, "a|b", "file=" + pair.file + "|" + pair.second + TWO_COLOURS);
        form(versions, pair, "b|a", "file=" + pair.second + "|" + pair.file + TWO_COLOURS);

        // C at set version k shows version k, M version k + 1.
        Path set = Files.createDirectories(folder.resolve("set"));
        Pair cm = subject(versions,
                new Pair(Versions.ONE_BY_ONE, set.resolve("C.tif"), set.resolve("M.tif"), tiffs, 1, false));
        form(versions, cm, "C|M", "file=" + cm.file + "|" + cm.second + TWO_COLOURS);
    }

    /** A group put in its first state and added to the subjects. */
    private static <G extends Group> G subject(Versions versions, G group) throws Exception {
        group.putState(0);
        versions.subjects.add(group);
        return group;
    }

    private static void form(Versions versions, Group group, String what, String request) {
        versions.forms.add(new Versions.Form("TIFF " + Versions.WAYS[group.way] + ", " + what, group, request, false));
    }

    /** A group of names with its states; put and changed only by one thread at a time. */
    abstract static class Group extends Versions.Subject {
        /** The state on disk now (written by the thread that puts states). */
        int current;

        Group(int way, Path file, List<byte[]> versions) {
            super(0, way, file, versions);
        }

        @Override
        void putState(int state) throws Exception {
            put(state);
            current = state;
        }

        abstract void put(int state) throws Exception;

        /** One change to another state that can stand, as a replacing tool makes it. */
        abstract void change(Random r) throws Exception;
    }

    /** A link (a folder's or a file's) retargeted among its states at random. */
    static final class Retargeted extends Group {
        final String[] targets;

        Retargeted(int way, Path link, List<byte[]> versions, String[] targets) {
            super(way, link, versions);
            this.targets = targets;
        }

        @Override
        int states() {
            return targets.length;
        }

        @Override
        void put(int state) throws Exception {
            Versions.linkOver(file, Path.of(targets[state]));
        }

        @Override
        void change(Random r) throws Exception {
            putState((current + 1 + r.nextInt(targets.length - 1)) % targets.length);
            replaced.increment();
        }
    }

    /**
     * Two names replaced one after the other. State 2k: both at set version k;
     * state 2k+1: the first at k+1, the second still at k. The first name
     * shows version k of the versions, the second version k + offset.
     */
    static final class Pair extends Group {
        final Path second;
        final int offset;
        /** The second name is a hard link of the first's file when both show one version. */
        final boolean hardLinks;

        Pair(int way, Path first, Path second, List<byte[]> versions, int offset, boolean hardLinks) {
            super(way, first, versions);
            this.second = second;
            this.offset = offset;
            this.hardLinks = hardLinks;
        }

        @Override
        int states() {
            return 2 * versions.size();
        }

        @Override
        void put(int state) throws Exception {
            int k = state / 2;
            if (state % 2 == 0 && hardLinks) {
                Versions.renameOver(file, versions.get(k));
                linkSecond();
            } else {
                renameSecond(k);
                Versions.renameOver(file, versions.get((k + state % 2) % versions.size()));
            }
        }

        @Override
        void change(Random r) throws Exception {
            int k = (current / 2 + 1) % versions.size();
            Versions.renameOver(file, versions.get(k));
            current = current / 2 * 2 + 1;
            replaced.increment();
            Thread.sleep(1 + r.nextInt(5));
            if (hardLinks)
                linkSecond();
            else
                renameSecond(k);
            current = 2 * k;
            replaced.increment();
        }

        void renameSecond(int setVersion) throws Exception {
            Versions.renameOver(second, versions.get((setVersion + offset) % versions.size()));
        }

        /** A hard link of the first name's file renamed over the second name. */
        void linkSecond() throws Exception {
            Path next = second.resolveSibling(second.getFileName() + ".next");
            Files.deleteIfExists(next);
            Files.createLink(next, file);
            Files.move(next, second, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        }
    }
}
