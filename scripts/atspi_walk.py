#!/usr/bin/python3
"""Walks the wizard the way a screen reader's interface does: it finds every control over AT-SPI
(by role and accessible name, fields by their label), sets texts and presses buttons through
AT-SPI only, and reads back what the window shows. Used by scripts/atspi-walk.sh.

    atspi_walk.py erp|webstore [SCREENSHOT.png]
"""
import os
import subprocess
import sys
import threading
import time

import pyatspi

WINDOW = 'Database Connection wizard'


def app():
    for _ in range(20):
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name == WINDOW:
                return a
        time.sleep(0.5)
    sys.exit('the wizard is not on the accessibility bus')


def window(name):
    """A top-level window of the wizard, such as a message box."""
    for _ in range(20):
        for w in app():
            if w is not None and w.name == name:
                return w
        time.sleep(0.3)
    sys.exit(f'no window "{name}"')


def descendants(root):
    """Every control under root; the contents of trees and tables (the folder list) are skipped,
    and controls that vanish while being read are passed over."""
    for child in root:
        if child is None:
            continue
        try:
            yield child
            if child.getRoleName() not in ('tree', 'table'):
                yield from descendants(child)
        except Exception:
            continue


def find(role, name, showing=True, tries=10):
    """The one control of that role and name (showing ones only, unless told)."""
    hits = [a for a in descendants(app()) if a.getRoleName() == role and a.name == name and
            (not showing or a.getState().contains(pyatspi.STATE_SHOWING))]
    if len(hits) == 1:
        return hits[0]
    if tries > 0:  # the window may be busy connecting
        time.sleep(0.5)
        return find(role, name, showing, tries - 1)
    sys.exit(f'{len(hits)} showing controls {role} "{name}"')


def labelled(label, showing=True):
    """The control that a label names, as a screen reader finds it (the label-for relation)."""
    for rel in find('label', label, showing).getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABEL_FOR:
            return rel.getTarget(0)
    sys.exit(f'label "{label}" names nothing')


def text_field(label, showing=True):
    control = labelled(label, showing)
    inner = [c for c in control if c.getRoleName() == 'text']  # the text of an editable box
    return inner[0] if inner else control


def act(control, name):
    action = control.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index(name))
    time.sleep(0.4)


def press(button):
    act(find('push button', button), 'Press')


def toggle(radio):
    act(find('radio button', radio), 'Toggle')


def choose(label, item):
    """Selects an item in the list of a fixed list box."""
    box_list = [c for c in labelled(label) if c.getRoleName() == 'list'][0]
    act([c for c in box_list if c.name == item][0], 'Toggle')


def set_text(control, text):
    control.queryEditableText().setTextContents(text)
    time.sleep(0.2)


def text(control):
    return control.queryText().getText(0, -1)


def page():
    labels = [c for c in find('dialog', WINDOW)[0] if c.getRoleName() == 'label']
    return labels[0].name


def expect(what, actual, wanted):
    print(f'{what}: {actual!r}')
    if actual != wanted:
        sys.exit(f'  expected {wanted!r}')


def fill(server, user, password, database):
    set_text(text_field('Server url'), server)
    set_text(text_field('User'), user)
    set_text(text_field('Password'), password)
    set_text(text_field('Database'), database)


def review_and_save():
    press('Next >')
    expect('page', page(), 'INI file')
    review = text(find('text', 'Connection test'))
    print('review:', review.replace('\n', ' | '))
    if 'Successful' not in review:
        sys.exit('  the connection test failed')
    press('Next >')
    expect('page', page(), 'Process finished')
    print('status:', text(find('text', 'Status')).replace('\n', ' | '))
    print('file shown:\n' + text(find('text', 'INI file contents')))


def erp(port, password):
    """Manual connection to an ERP database; "Yes" on the last page must not save emptied values."""
    toggle('Manual connection')
    press('Next >')
    toggle('ERP connection')
    press('Next >')
    expect('page', page(), 'Connection details')
    choose('ERP', 'Pantheon')
    expect('provider derived', labelled('SQL provider').name, 'Microsoft SQL Server')
    choose('SQL provider', 'MySQL')
    fill(f'127.0.0.1:{port}', 'wizard', password, 'magento')
    review_and_save()
    press('Next >')
    toggle('Yes')  # empties the fields
    press('< Back')
    print('status after "Yes" and Back:', text(find('text', 'Status')))
    press('Next >')
    toggle('No')
    press('Finish')


def webstore(port, password):
    """Automatic web-store connection: the system list, the error box, then the credentials."""
    toggle('Automatic connection')
    press('Next >')
    toggle('Web Store connection')
    press('Next >')
    expect('page', page(), 'Information system')
    systems = find('list', 'Web Store')
    expect('chosen on entry', [c.name for c in systems
                               if c.getState().contains(pyatspi.STATE_SELECTED)], [])
    # Next without a choice opens a modal error box; its OK is pressed through AT-SPI too.
    threading.Thread(target=press, args=('Next >',)).start()
    box = window('Error')
    print('error box:', [c.name for c in box if c.getRoleName() == 'label'])
    act([a for a in descendants(box) if a.getRoleName() == 'push button'][0], 'Press')
    expect('page', page(), 'Information system')
    act([c for c in systems if c.name == 'ShopaMine'][0], 'Toggle')
    press('Next >')
    expect('system', labelled('Web store').name, 'ShopaMine')
    expect('provider derived', labelled('SQL provider').name, 'MySQL')
    fill(f'127.0.0.1:{port}', 'wizard', password, 'prestashop')
    review_and_save()
    if len(sys.argv) > 2:
        subprocess.run(['import', '-window', 'root', sys.argv[2]], check=False)
    press('Finish')


if __name__ == '__main__':
    {'erp': erp, 'webstore': webstore}[sys.argv[1]](os.environ['DBWIZARD_MYSQL_PORT'],
                                                    os.environ['DBWIZARD_TEST_PASSWORD'])
